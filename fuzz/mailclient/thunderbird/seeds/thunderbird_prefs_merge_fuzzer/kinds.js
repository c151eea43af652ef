sticky_pref("a", 1);
user_pref("a", 2);
pref("a", 3);
lockPref("b", "x");
defaultPref("b", "y");
