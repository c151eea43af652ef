user_pref("new", "Sales");
user_pref("restorePending", true);
user_pref("blockFor", "host:123");
user_pref("blockSince", "1700000000");
