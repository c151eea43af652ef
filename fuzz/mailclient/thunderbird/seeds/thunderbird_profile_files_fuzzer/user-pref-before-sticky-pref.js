user_pref("mail.identity.id1.sig_file", "mine");
sticky_pref("mail.identity.id1.sig_file", true, locked);
