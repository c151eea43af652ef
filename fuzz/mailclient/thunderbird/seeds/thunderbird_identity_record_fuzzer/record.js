// record
user_pref("backup.htmlSigText", "<b>Alice</b>\n-- \"q\"");
user_pref("backup.sig_file", "/home/alice/own.html");
user_pref("applied.attach_signature", true);
user_pref("new", "Default New Email Signature");
user_pref("reply", "");
user_pref("address", "alice@example.com");
