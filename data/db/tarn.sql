-- Database of the directory (data source "tarn"): tables, keys, indexes and the
-- seed rows a fresh machine needs. scripts/init-root applies it to db/tarn.db.
-- Text columns compare without regard to case, as the directory's clients expect.
-- Each subsystem adds its tables here.

PRAGMA foreign_keys = ON;

CREATE TABLE QXCustProf (
  CustID          INTEGER PRIMARY KEY,
  Name            VARCHAR(64) COLLATE NOCASE NOT NULL,
  ntwrkbdcstnum   VARCHAR(16) COLLATE NOCASE,
  BdcstMbxNum     VARCHAR(16) COLLATE NOCASE,
  LoopbackMbxNum  VARCHAR(16) COLLATE NOCASE
);

-- The four other tables the directory client cache keeps a copy of (with QXCustProf).
CREATE TABLE KWASDN (
  ASDN         VARCHAR(32) COLLATE NOCASE PRIMARY KEY,
  CustID       INTEGER REFERENCES QXCustProf(CustID),
  ServiceType  INTEGER,
  Description  VARCHAR(128) COLLATE NOCASE
);

CREATE TABLE QXMonitor (
  MonitorID    INTEGER PRIMARY KEY,
  Name         VARCHAR(64) COLLATE NOCASE,
  Value        VARCHAR(255) COLLATE NOCASE
);

CREATE TABLE QXHolidays (
  HolidayID    INTEGER PRIMARY KEY,
  CustID       INTEGER REFERENCES QXCustProf(CustID),
  HolidayDate  VARCHAR(16) COLLATE NOCASE,
  Name         VARCHAR(64) COLLATE NOCASE
);

CREATE TABLE KWFeature (
  FeatureID    INTEGER PRIMARY KEY,
  Name         VARCHAR(64) COLLATE NOCASE,
  Enabled      INTEGER
);

CREATE TABLE QXLocation (
  LocationID   INTEGER PRIMARY KEY,
  CustID       INTEGER NOT NULL REFERENCES QXCustProf(CustID),
  Name         VARCHAR(64) COLLATE NOCASE NOT NULL,
  Description  VARCHAR(128) COLLATE NOCASE
);
CREATE UNIQUE INDEX ux_location_name ON QXLocation(CustID, Name);

CREATE TABLE QXMsgServer (
  ServerID  INTEGER PRIMARY KEY,
  CustID    INTEGER NOT NULL REFERENCES QXCustProf(CustID),
  Name      VARCHAR(64) COLLATE NOCASE NOT NULL,
  FQDN      VARCHAR(255) COLLATE NOCASE
);
CREATE UNIQUE INDEX ux_msgserver_name ON QXMsgServer(Name);

CREATE TABLE QXGeneralDelivery (
  CustID              INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  LocalServerID       INTEGER NOT NULL REFERENCES QXMsgServer(ServerID),
  LocalPrimeLocation  INTEGER NOT NULL REFERENCES QXLocation(LocationID),
  GeneralDeliveryMbxNum VARCHAR(16) COLLATE NOCASE
);

CREATE TABLE QXCOS (
  CosID         INTEGER PRIMARY KEY,
  CustID        INTEGER NOT NULL REFERENCES QXCustProf(CustID),
  CosName       VARCHAR(64) COLLATE NOCASE NOT NULL,
  StorageLimit  INTEGER CONSTRAINT ck_cos_storage CHECK (StorageLimit IS NULL OR StorageLimit >= 0)
);
CREATE UNIQUE INDEX ux_cos_name ON QXCOS(CustID, CosName);

-- Mailbox users, templates, SDLs and special users: one row each.
CREATE TABLE QXMBoxUser (
  UserID      BINARY(16) PRIMARY KEY,
  CustID      INTEGER NOT NULL REFERENCES QXCustProf(CustID),
  LocationID  INTEGER NOT NULL REFERENCES QXLocation(LocationID),
  MailboxNum  VARCHAR(16) COLLATE NOCASE NOT NULL,
  UserType    INTEGER NOT NULL DEFAULT 0,
  FirstName   VARCHAR(64) COLLATE NOCASE,
  LastName    VARCHAR(64) COLLATE NOCASE,
  CosID       INTEGER REFERENCES QXCOS(CosID),
  TimeLastModified INTEGER
);
CREATE UNIQUE INDEX ux_mboxuser_mailbox ON QXMBoxUser(MailboxNum, LocationID);
CREATE INDEX ix_mboxuser_type ON QXMBoxUser(UserType);
CREATE INDEX ix_mboxuser_lastname ON QXMBoxUser(LastName);

CREATE TABLE QXConfRoom (
  RoomID  INTEGER PRIMARY KEY,
  Name    VARCHAR(64) COLLATE NOCASE NOT NULL
);

-- Seed rows: the one customer, its prime location, the local server, general
-- delivery, the default mailbox class and the two broadcast users.
INSERT INTO QXCustProf (CustID, Name, ntwrkbdcstnum, BdcstMbxNum, LoopbackMbxNum)
  VALUES (1, 'Default Customer', '', '9998', '9997');
INSERT INTO QXLocation (LocationID, CustID, Name, Description) VALUES (1, 1, 'Local', 'Prime location');
INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (1, 1, 'local', '');
INSERT INTO QXGeneralDelivery (CustID, LocalServerID, LocalPrimeLocation, GeneralDeliveryMbxNum)
  VALUES (1, 1, 1, '9999');
INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit) VALUES (1, 1, 'Default', 100000);
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName, CosID)
  VALUES (X'00000000000000000000000000000512', 1, 1, '9998', 512, 'Broadcast', 1),
         (X'00000000000000000000000000016384', 1, 1, '9996', 16384, 'GR Broadcast', 1);
