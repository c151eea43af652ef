user_pref("mail.identity.id1.sig_file", "mine");
pref("mail.identity.id1.sig_file", "default");
