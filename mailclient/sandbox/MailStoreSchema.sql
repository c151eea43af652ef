PRAGMA user_version = 1;
CREATE TABLE client     (key TEXT PRIMARY KEY, value TEXT NOT NULL);
                        -- 'version': the client's version (no row = not installed)
                        -- 'default_account': the default account's e-mail address (no row = none)
CREATE TABLE signatures (name TEXT PRIMARY KEY, content TEXT NOT NULL);   -- name -> HTML
CREATE TABLE defaults   (account TEXT NOT NULL,
                         kind TEXT NOT NULL CHECK (kind IN ('new', 'reply')),
                         signature TEXT NOT NULL,                          -- '' = none
                         PRIMARY KEY (account, kind));
