-- The component inventory (db/inventory.db): the server's software components,
-- their typed dependencies, install states and the PEP records written to the
-- registry. Layout and rules: docs/formats/inventory_db.md.
PRAGMA user_version = 1;

CREATE TABLE components (
  id INTEGER PRIMARY KEY,
  manufacturer TEXT NOT NULL COLLATE NOCASE,
  product TEXT NOT NULL COLLATE NOCASE,
  version TEXT NOT NULL COLLATE NOCASE,
  subtype INTEGER NOT NULL CHECK (subtype IN (1, 2, 4)),
  mif_path TEXT NOT NULL DEFAULT '',
  UNIQUE (manufacturer, product, version)
);

CREATE TABLE dependencies (
  component INTEGER NOT NULL REFERENCES components(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  type INTEGER NOT NULL CHECK (type IN (1, 2, 4, 14)),
  manufacturer TEXT NOT NULL COLLATE NOCASE,
  product TEXT NOT NULL COLLATE NOCASE,
  min_version TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (component, position)
);

CREATE TABLE install_info (
  component INTEGER PRIMARY KEY REFERENCES components(id) ON DELETE CASCADE,
  installed INTEGER NOT NULL DEFAULT 0 CHECK (installed IN (0, 1)),
  install_failed INTEGER NOT NULL DEFAULT 0 CHECK (install_failed IN (0, 1)),
  upgrade_from_failed INTEGER NOT NULL DEFAULT 0 CHECK (upgrade_from_failed IN (0, 1)),
  upgrade_to_failed INTEGER NOT NULL DEFAULT 0 CHECK (upgrade_to_failed IN (0, 1)),
  uninstall_failed INTEGER NOT NULL DEFAULT 0 CHECK (uninstall_failed IN (0, 1)),
  pending_operation INTEGER NOT NULL DEFAULT -1,
  changed TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE TABLE pep_records (
  product INTEGER NOT NULL REFERENCES components(id) ON DELETE CASCADE,
  pep TEXT NOT NULL COLLATE NOCASE,
  version TEXT NOT NULL,
  PRIMARY KEY (product, pep)
);

-- The installed server product, the root of every PEP.
INSERT INTO components (id, manufacturer, product, version, subtype) VALUES
  (1, 'Dravik', 'Quorvane Server', '05.00.41', 1);
INSERT INTO install_info (component, installed) VALUES (1, 1);
