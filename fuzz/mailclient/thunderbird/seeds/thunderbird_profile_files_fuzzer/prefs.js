// Mozilla User Preferences

user_pref("mail.identity.id1.useremail", "alice@example.com");
user_pref("mail.identity.id1.sig_file", "/home/u/sig \"1\".html");
user_pref("mail.identity.id1.attach_signature", true);
user_pref("mail.identity.id1.htmlSigFormat", false);
user_pref("mail.account.account1.identities", "id1,id2");
user_pref("browser.cache.disk.capacity", -1);
/* block */ user_pref("x", 1.5);
