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

-- Three more tables the directory client cache keeps a copy of (with QXCustProf and KWASDN).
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
  MailboxNum  VARCHAR(16) COLLATE NOCASE,  -- none for directory entries (type 64)
  UserType    INTEGER NOT NULL DEFAULT 0,
  FirstName   VARCHAR(64) COLLATE NOCASE,
  LastName    VARCHAR(64) COLLATE NOCASE,
  CosID       INTEGER REFERENCES QXCOS(CosID),
  TimeLastModified INTEGER
);
CREATE UNIQUE INDEX ux_mboxuser_mailbox ON QXMBoxUser(MailboxNum, LocationID);
CREATE INDEX ix_mboxuser_type ON QXMBoxUser(UserType);
CREATE INDEX ix_mboxuser_lastname ON QXMBoxUser(LastName);

-- Seed rows: the one customer, its locations (2 is the prime location, 1 holds
-- the seeded users), the local server (id 2), general delivery, the default
-- mailbox class and the two broadcast users, which stand at the prime location
-- (where the address module looks the broadcast entries up). The network
-- location rows of both locations follow with the location table.
INSERT INTO QXCustProf (CustID, Name, ntwrkbdcstnum, BdcstMbxNum, LoopbackMbxNum)
  VALUES (1, 'Default Customer', '', '9998', '9997');
INSERT INTO QXLocation (LocationID, CustID, Name, Description) VALUES (1, 1, 'Local', 'Location of the seeded users'),
  (2, 1, 'Prime', 'Prime location');
INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (2, 1, 'local', '');
INSERT INTO QXGeneralDelivery (CustID, LocalServerID, LocalPrimeLocation, GeneralDeliveryMbxNum)
  VALUES (1, 2, 2, '9999');
INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit) VALUES (1, 1, 'Default', 100000);
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName, CosID)
  VALUES (X'00000000000000000000000000000512', 1, 2, '9998', 512, 'Broadcast', 1),
         (X'00000000000000000000000000016384', 1, 2, '9996', 16384, 'GR Broadcast', 1);

-- Password encryption: master keys, the encryption-level record, and the stored
-- secrets. Every secret is three columns: the encrypted value, the id of its
-- master key and its version (docs/formats/crypt.md). Key ids are never reused
-- (AUTOINCREMENT), so a deleted key's id can never name a newer key.
CREATE TABLE QXMasterKey (
  KeyID     INTEGER PRIMARY KEY AUTOINCREMENT,
  KeyValue  BLOB NOT NULL,
  Type      VARCHAR(16) COLLATE NOCASE NOT NULL,
  Version   INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX ix_masterkey_type ON QXMasterKey(Type);

CREATE TABLE QXEncType (
  KeyName  VARCHAR(32) COLLATE NOCASE PRIMARY KEY,
  Value    BLOB,
  Version  INTEGER NOT NULL DEFAULT 1
);

ALTER TABLE QXMBoxUser ADD COLUMN MailboxID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN ModifyNum INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN MBoxPsswd BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN MBoxPsswdKeyID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN MBoxPsswdVersion INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN MBoxPsswdSalt BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd1 BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd1KeyID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd1Ver INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd2 BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd2KeyID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd2Ver INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd3 BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd3KeyID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd3Ver INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd4 BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd4KeyID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd4Ver INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd5 BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd5KeyID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd5Ver INTEGER;
CREATE UNIQUE INDEX ux_mboxuser_mailboxid ON QXMBoxUser(MailboxID);

ALTER TABLE QXMsgServer ADD COLUMN ModNumber INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgServer ADD COLUMN SMTPPassword BLOB;
ALTER TABLE QXMsgServer ADD COLUMN SMTPPasswordKeyID INTEGER;
ALTER TABLE QXMsgServer ADD COLUMN SMTPPasswordVer INTEGER;

ALTER TABLE QXGeneralDelivery ADD COLUMN ModNumber INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXGeneralDelivery ADD COLUMN AuthenSMTPassword BLOB;
ALTER TABLE QXGeneralDelivery ADD COLUMN AuthenSMTPasswordKeyID INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AuthenSMTPasswordVer INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ICL_Password BLOB;
ALTER TABLE QXGeneralDelivery ADD COLUMN ICL_PasswordKeyID INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ICL_PasswordVer INTEGER;

CREATE TABLE QXEmailAccount (
  EmailID             INTEGER PRIMARY KEY,
  ModNumber           INTEGER NOT NULL DEFAULT 0,
  Password            BLOB,
  KeyID               INTEGER,
  PasswordVersion     INTEGER,
  SMTPPsswd           BLOB,
  SMTPPsswdKeyID      INTEGER,
  SMTPPsswdVer        INTEGER,
  LDAPSrvPassword     BLOB,
  LDAPSrvPsswdKeyID   INTEGER,
  LDAPSrvPasswordVer  INTEGER
);

CREATE TABLE QXDirSyncServer (
  ServerID         INTEGER PRIMARY KEY,
  UserPassword     BLOB,
  KeyID            INTEGER,
  UserPasswordVer  INTEGER
);

-- One row per version of an application-builder application.
CREATE TABLE QXAppProfile (
  CustID               INTEGER NOT NULL DEFAULT 1,
  AppID                INTEGER NOT NULL,
  VersionNum           INTEGER NOT NULL DEFAULT 0,
  PreviousVersionNum   INTEGER NOT NULL DEFAULT 65535,
  AppTitle             TEXT NOT NULL DEFAULT '',
  VolumeId             INTEGER NOT NULL DEFAULT 1,
  LockingUser          TEXT NOT NULL DEFAULT '',
  LockingPC            TEXT NOT NULL DEFAULT '',
  LockingDateTime      INTEGER NOT NULL DEFAULT 0,
  MISAFilePath         TEXT NOT NULL DEFAULT '',
  RUNFilePath          TEXT NOT NULL DEFAULT '',
  RLLFilePath          TEXT NOT NULL DEFAULT '',
  UpdatePassword       BLOB,
  UpdatePasswordKeyID  INTEGER,
  UpdatePasswordVer    INTEGER,
  Visible              TEXT NOT NULL DEFAULT '1',
  PRIMARY KEY (CustID, AppID, VersionNum)
);

CREATE TABLE QXServerConnection (
  DestinationServerId      INTEGER NOT NULL,
  SourceServerId           INTEGER NOT NULL,
  ModNumber                INTEGER NOT NULL DEFAULT 0,
  InitiatingPassword       BLOB,
  InitiatingPasswordKeyID  INTEGER,
  InitiatingPasswordVer    INTEGER,
  RespondingPassword       BLOB,
  RespondingPasswordKeyID  INTEGER,
  RespondingPasswordVer    INTEGER,
  PRIMARY KEY (DestinationServerId, SourceServerId)
);

CREATE TABLE KWASDN (
  AccessDNID           INTEGER PRIMARY KEY,
  AccessPassword       BLOB,
  AccessPasswordKeyID  INTEGER,
  AccessPasswordVer    INTEGER
);

-- What the transfer-agent notifier reads for the GR partner: the rest of the
-- mailbox-user row (settings, login state, sync flags, one object timestamp
-- per replicated class as 8 bytes), the user's stations, message-waiting DNs,
-- special-user applications, remote-notification targets, message rules,
-- e-mail accounts and servers, personal lists, and the network locations,
-- codes and languages they refer to.
ALTER TABLE QXMBoxUser ADD COLUMN UserInitials VARCHAR(8) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN EntryComment VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN Usertitle VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN UserDepartment VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN IsAdministrator INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN CanShareDN INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN CallBackDN VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN RVDN VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN PlayReduceMsgHeader INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN DTTDTMFRequired INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN AutoPlay INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN PlayCAInstruction INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN AutoDelPDLAddress INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN VoiceType INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN MsgWaitIndOptions INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN Custom1 VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN Custom2 VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN Custom3 VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN Custom4 VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN NotifyCallerIfLineBusy INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN NotInAB INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN NameDialByExtCaller INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN BlkInMsgOption INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN TxCallIfMsgRejected INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN PlaySPafterTAG INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN UseDfltMsgSort INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN MsgFilterTag INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN EntryPoint1 VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN EntryPoint2 VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN FaxAutoPrintEnabled INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN PrintFirstPageOnly INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN PrintSeparatorPage INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN FaxPrintingDN VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN PwdEmail VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN MasterAutoLogon INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN VolumeIgnore INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN VolumeID INTEGER;
ALTER TABLE QXMBoxUser ADD COLUMN SpokenNameRecorded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN IntPerGrtRecorded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN TmpAbGrtRecorded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN ExtPerGrtRecorded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN TmpAbGreetingExpDate VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN BadLogonCounts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN LogonStatus INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN TimeLastLogon VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN InitializationTime VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN InfoLastModified VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN PasswdLastChanged VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN ForcePasswordChange INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN PrefLanguages INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXMBoxUser ADD COLUMN SyncStatus INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN ManualResyncStatus INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMBoxUser ADD COLUMN UserTimestamp BINARY(8);
ALTER TABLE QXMBoxUser ADD COLUMN RNTargetsTimestamp BINARY(8);
ALTER TABLE QXMBoxUser ADD COLUMN MsgRuleTimestamp BINARY(8);
ALTER TABLE QXMBoxUser ADD COLUMN PDLTimestamp BINARY(8);
ALTER TABLE QXMBoxUser ADD COLUMN EmailAccTimestamp BINARY(8);
ALTER TABLE QXMBoxUser ADD COLUMN QVMSpecUserTimestamp BINARY(8);

CREATE TABLE QXMsgLocation (
  Location         INTEGER PRIMARY KEY,
  ServerId         INTEGER NOT NULL,
  ESN_AccessCode1  VARCHAR(16) COLLATE NOCASE,
  ESNMailAddress   VARCHAR(16) COLLATE NOCASE,
  DialPlan         INTEGER NOT NULL DEFAULT 0,
  CDPMailAddress   VARCHAR(16) COLLATE NOCASE
);
INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, ESNMailAddress, DialPlan, CDPMailAddress)
  VALUES (1, 2, '', '', 0, '');

CREATE TABLE QXCodes (
  CodeID    INTEGER PRIMARY KEY,
  Location  INTEGER NOT NULL,
  Type      INTEGER NOT NULL,
  Code      VARCHAR(32) COLLATE NOCASE
);
CREATE UNIQUE INDEX ux_codes_location_type ON QXCodes(Location, Type);

CREATE TABLE QXLocalLanguage (
  LocalLangId    INTEGER PRIMARY KEY,
  LocalLangName  VARCHAR(64) COLLATE NOCASE NOT NULL
);
INSERT INTO QXLocalLanguage (LocalLangId, LocalLangName) VALUES (1, 'English');

CREATE TABLE KWStation (
  StationID    INTEGER PRIMARY KEY,
  UserID       BINARY(16) NOT NULL REFERENCES QXMBoxUser(UserID) ON DELETE CASCADE,
  PhoneNumber  VARCHAR(32) COLLATE NOCASE NOT NULL,
  AutoLogon    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_station_user ON KWStation(UserID);

CREATE TABLE QXMWI (
  UserID        BINARY(16) NOT NULL REFERENCES QXMBoxUser(UserID) ON DELETE CASCADE,
  MWIDNSortID   INTEGER NOT NULL,
  MWIDN         VARCHAR(32) COLLATE NOCASE NOT NULL,
  MWIDNEnabled  INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (UserID, MWIDNSortID)
);

CREATE TABLE QXQVMSpecialUser (
  MailboxID  INTEGER NOT NULL,
  QVMAppId   INTEGER NOT NULL,
  PRIMARY KEY (MailboxID, QVMAppId)
);

CREATE TABLE QXRNTargets (
  TargetID         INTEGER PRIMARY KEY,
  UserID           BINARY(16) NOT NULL REFERENCES QXMBoxUser(UserID) ON DELETE CASCADE,
  TargetDN         VARCHAR(64) COLLATE NOCASE,
  EmailAdr         VARCHAR(255) COLLATE NOCASE,
  CallBackNumber   VARCHAR(32) COLLATE NOCASE,
  PINnumber        VARCHAR(16) COLLATE NOCASE,
  RNEnabled        INTEGER,
  MessageType      INTEGER,
  DeviceType       INTEGER,
  RNSchedule       INTEGER,
  RNDisableReason  INTEGER,
  Description      VARCHAR(255) COLLATE NOCASE,
  tp1from          VARCHAR(8) COLLATE NOCASE,
  tp1to            VARCHAR(8) COLLATE NOCASE,
  tp2enabled       INTEGER,
  tp2from          VARCHAR(8) COLLATE NOCASE,
  tp2to            VARCHAR(8) COLLATE NOCASE,
  CustomText       VARCHAR(255) COLLATE NOCASE
);
CREATE INDEX ix_rntargets_user ON QXRNTargets(UserID);

CREATE TABLE QXMsgRule (
  RuleID               INTEGER PRIMARY KEY AUTOINCREMENT,
  MailboxID            INTEGER NOT NULL,
  RuleEnabled          INTEGER,
  RecipientType        INTEGER,
  RuleFilter           INTEGER,
  RecipientAddress     VARCHAR(255) COLLATE NOCASE,
  VbkToWav             INTEGER,
  WavCodecType         INTEGER,
  MarkAsRead           INTEGER,
  RuleNDisabledReason  INTEGER,
  DeleteAfterRead      INTEGER
);
CREATE INDEX ix_msgrule_mailbox ON QXMsgRule(MailboxID);

CREATE TABLE QXEmailServer (
  ServerID   INTEGER PRIMARY KEY,
  IPAddress  VARCHAR(64) COLLATE NOCASE NOT NULL,
  FQDN       VARCHAR(255) COLLATE NOCASE
);

ALTER TABLE QXEmailAccount ADD COLUMN MailboxID INTEGER;
ALTER TABLE QXEmailAccount ADD COLUMN ServerID INTEGER REFERENCES QXEmailServer(ServerID);
ALTER TABLE QXEmailAccount ADD COLUMN CustID INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXEmailAccount ADD COLUMN TTSFlag INTEGER;
ALTER TABLE QXEmailAccount ADD COLUMN UserName VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN AccountName VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN LDAPSrvAccName VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN SMTPAccName VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN TTSFolder VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN WebFolder VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN EmailAddress VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailAccount ADD COLUMN TLS INTEGER;
ALTER TABLE QXEmailAccount ADD COLUMN Authentication INTEGER;
ALTER TABLE QXEmailAccount ADD COLUMN WebUserDisplay VARCHAR(255) COLLATE NOCASE;
CREATE INDEX ix_emailaccount_mailbox ON QXEmailAccount(MailboxID);

CREATE TABLE QXPdl (
  UserID              BINARY(16) NOT NULL REFERENCES QXMBoxUser(UserID) ON DELETE CASCADE,
  PDLNumber           INTEGER NOT NULL,
  PDLTextName         VARCHAR(64) COLLATE NOCASE,
  SpokenNameRecorded  INTEGER NOT NULL DEFAULT 0,
  PDLAddressList      TEXT,
  PRIMARY KEY (UserID, PDLNumber)
);

-- Bind and contexts: the login columns of mailbox users that the notifier's
-- columns above lack, the password policy of a customer, class-of-service
-- rights, the classes of special applications, client restrictions, the
-- server's version and the overlap of SMTP prefix codes.
ALTER TABLE QXMBoxUser ADD COLUMN MiddleName VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN LogonDisabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCustProf ADD COLUMN PsswdExpiryCount INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCustProf ADD COLUMN PsswdExpiryAlarmCount INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN SDLAddressEnabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN BroadcastCap INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCodes ADD COLUMN Overlap INTEGER NOT NULL DEFAULT 0;

CREATE TABLE QXQVMAppObjectMap (
  QVMAppId       INTEGER NOT NULL,
  ObjectClassId  INTEGER NOT NULL
);
CREATE INDEX ix_qvmappobjectmap_app ON QXQVMAppObjectMap(QVMAppId);

CREATE TABLE QXClientApps (
  ClientAppID    INTEGER PRIMARY KEY,
  ClientAppName  VARCHAR(64) COLLATE NOCASE NOT NULL
);
CREATE TABLE QXRestrictClientApps (
  ClientAppID  INTEGER NOT NULL,
  MinVersion   VARCHAR(32),
  MaxVersion   VARCHAR(32)
);
CREATE INDEX ix_restrictclientapps_app ON QXRestrictClientApps(ClientAppID);

CREATE TABLE KWServiceRecord (
  ServiceName  VARCHAR(32) COLLATE NOCASE PRIMARY KEY,
  VersionID    VARCHAR(32) NOT NULL
);
INSERT INTO KWServiceRecord (ServiceName, VersionID) VALUES ('KTRZ', '1.0.0');

-- The telephony provider's configuration (classes SWITCHPROVIDER, TSPCONFIG,
-- HALTRANSPORT, HWRESOURCE, HALT1LINK, HALT1CHANNEL): the columns carry the
-- attribute names. The demo rows come from data/db/telephony_seed.py.
CREATE TABLE KWSwitchProvider (
  providerid     INTEGER PRIMARY KEY,
  connecttype    INTEGER NOT NULL
);

CREATE TABLE KWTspConfig (
  tspid          INTEGER PRIMARY KEY,
  providerid     INTEGER NOT NULL
);

CREATE TABLE KWHalTransport (
  transportid    INTEGER PRIMARY KEY,
  tspid          INTEGER NOT NULL,
  transporttype  INTEGER NOT NULL,
  resourceid     INTEGER NOT NULL,
  devid          INTEGER NOT NULL DEFAULT 0,
  transportdata  BLOB
);

CREATE TABLE KWHwResource (
  resourceid     INTEGER PRIMARY KEY,
  hwdata         BLOB
);

CREATE TABLE KWHalT1Link (
  t1llinkid          INTEGER PRIMARY KEY,
  tspid              INTEGER NOT NULL,
  customerid         INTEGER NOT NULL DEFAULT 0,
  devid              INTEGER NOT NULL DEFAULT 0,
  nodeid             INTEGER NOT NULL DEFAULT 0,
  transportid        INTEGER NOT NULL DEFAULT 0,
  lineinterfacetype  INTEGER NOT NULL DEFAULT 0,
  frameformat        INTEGER NOT NULL DEFAULT 0,
  codingformat       INTEGER NOT NULL DEFAULT 0,
  cablelen           INTEGER NOT NULL DEFAULT 0,
  debouncevalue      INTEGER NOT NULL DEFAULT 0,
  hookflashtime      INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE KWHalT1Channel (
  t1chlinkid     INTEGER NOT NULL,
  channelid      INTEGER NOT NULL,
  devid          INTEGER NOT NULL DEFAULT 0,
  groupdn        TEXT COLLATE NOCASE,
  agentdn        TEXT COLLATE NOCASE,
  msgdesk        INTEGER NOT NULL DEFAULT 0,
  termnum        INTEGER NOT NULL DEFAULT 0,
  logincode      TEXT COLLATE NOCASE,
  logoutcode     TEXT COLLATE NOCASE,
  intdnlen       INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (t1chlinkid, channelid)
);

-- The shared number space: every prefix and dialing-plan code that callers
-- dial. The prefix checker reads these tables; codes are searched by leading
-- parts on an indexed Code, so a check never scans them. A location holds any
-- number of codes of each type.
ALTER TABLE QXCustProf ADD COLUMN NameSearchPfx VARCHAR(16) COLLATE NOCASE;
-- The GR partner's name-search settings (its "namesearch" and "namesearchpfx").
ALTER TABLE QXCustProf ADD COLUMN GRNameSearch VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN GRNameSearchPfx VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXMsgLocation ADD COLUMN ESN_AccessCode2 VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXMsgLocation ADD COLUMN LocationName VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMsgLocation ADD COLUMN LegacyLocationId INTEGER;
ALTER TABLE QXMsgLocation ADD COLUMN TimeZoneIndex VARCHAR(16) COLLATE NOCASE;
CREATE UNIQUE INDEX LocationName ON QXMsgLocation(LocationName);
CREATE UNIQUE INDEX LegacyLocationId ON QXMsgLocation(LegacyLocationId);
CREATE INDEX ix_msglocation_esnac1 ON QXMsgLocation(ESN_AccessCode1);
CREATE INDEX ix_msglocation_esnac2 ON QXMsgLocation(ESN_AccessCode2);
CREATE INDEX ix_msglocation_server ON QXMsgLocation(ServerId);
DROP INDEX ux_codes_location_type;
CREATE INDEX ix_codes_type_code ON QXCodes(Type, Code);
CREATE INDEX ix_codes_location ON QXCodes(Location, Type);
ALTER TABLE QXCOS ADD COLUMN CustRevertRPL INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN FaxPrintingRPL INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN RNRPL INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN WirelessEMailMWICap INTEGER;
CREATE INDEX ix_mboxuser_mailboxnum ON QXMBoxUser(MailboxNum);

CREATE TABLE QXAMISDelivery (
  CustID      INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  AMISprefix  VARCHAR(16) COLLATE NOCASE
);
CREATE TABLE QXSMTPDelivery (
  CustID      INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  SMTPprefix  VARCHAR(16) COLLATE NOCASE
);
CREATE TABLE QXPrefixes (
  CustID   INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  Prefix1  VARCHAR(16) COLLATE NOCASE,
  Prefix2  VARCHAR(16) COLLATE NOCASE,
  Prefix3  VARCHAR(16) COLLATE NOCASE,
  Prefix4  VARCHAR(16) COLLATE NOCASE,
  Prefix5  VARCHAR(16) COLLATE NOCASE
);
CREATE TABLE QXDialTranDefaults (
  CustID               INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  LocalPrefix          VARCHAR(16) COLLATE NOCASE,
  LongDistancePrefix   VARCHAR(16) COLLATE NOCASE,
  InternationalPrefix  VARCHAR(16) COLLATE NOCASE,
  UnknownDNType        INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE QXSMTPServer (
  SMTPServerId  INTEGER PRIMARY KEY,
  FQDN          VARCHAR(255) COLLATE NOCASE NOT NULL,
  Prefix        VARCHAR(16) COLLATE NOCASE
);
CREATE INDEX ix_smtpserver_prefix ON QXSMTPServer(Prefix);
CREATE TABLE QXRPList (
  RPLId    INTEGER PRIMARY KEY,
  CustID   INTEGER NOT NULL DEFAULT 1 REFERENCES QXCustProf(CustID),
  RPLName  VARCHAR(64) COLLATE NOCASE
);
CREATE TABLE QXRPCodes (
  RPLId     INTEGER NOT NULL REFERENCES QXRPList(RPLId) ON DELETE CASCADE,
  Code      VARCHAR(32) COLLATE NOCASE NOT NULL,
  CodeType  INTEGER NOT NULL
);
CREATE INDEX ix_rpcodes_rpl ON QXRPCodes(RPLId, CodeType);
CREATE TABLE QXNotifService (
  NotifServiceId    INTEGER PRIMARY KEY,
  NotifServiceType  INTEGER NOT NULL DEFAULT 0,
  NotifServiceName  VARCHAR(64) COLLATE NOCASE,
  SMSCenterAdr      VARCHAR(64),
  SMSCenterPort     VARCHAR(16)
);
CREATE TABLE QXNotifRecovery (
  NotifTargetID  VARCHAR(64) NOT NULL,
  NotifMsgID     VARCHAR(64) NOT NULL,
  PRIMARY KEY (NotifTargetID, NotifMsgID)
);
CREATE TABLE KWATSPSwitch (
  SwitchID       INTEGER PRIMARY KEY,
  SwitchType     INTEGER,
  SwitchSubType  INTEGER
);
CREATE TABLE KWMTSPSwitch (
  SwitchID       INTEGER PRIMARY KEY,
  SwitchType     INTEGER,
  SwitchSubType  INTEGER
);

-- A user's network addresses, recomputed by the database whenever the user's
-- location is written (docs/formats/network_addresses.md): the location's
-- first code of each kind followed by the mailbox number less the digits that
-- the code's overlap already covers.
ALTER TABLE QXMBoxUser ADD COLUMN ESNMailAddress VARCHAR(48) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN CDPMailAddress VARCHAR(48) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN MbxPfxMailAddress VARCHAR(48) COLLATE NOCASE;
CREATE TRIGGER tr_mboxuser_network_addresses_upd AFTER UPDATE OF LocationID ON QXMBoxUser
BEGIN
  UPDATE QXMBoxUser SET
    ESNMailAddress = (SELECT l.ESN_AccessCode1 || c.Code || substr(new.MailboxNum, c.Overlap + 1)
                        FROM QXMsgLocation l JOIN QXCodes c ON c.Location = l.Location AND c.Type = 2
                       WHERE l.Location = new.LocationID AND IFNULL(l.ESN_AccessCode1, '') <> ''
                       ORDER BY c.CodeID LIMIT 1),
    CDPMailAddress = (SELECT c.Code || substr(new.MailboxNum, c.Overlap + 1) FROM QXCodes c
                       WHERE c.Location = new.LocationID AND c.Type = 1 ORDER BY c.CodeID LIMIT 1),
    MbxPfxMailAddress = (SELECT c.Code || new.MailboxNum FROM QXCodes c
                          WHERE c.Location = new.LocationID AND c.Type = 4 ORDER BY c.CodeID LIMIT 1)
  WHERE rowid = new.rowid;
END;
CREATE TRIGGER tr_mboxuser_network_addresses_ins AFTER INSERT ON QXMBoxUser
BEGIN
  UPDATE QXMBoxUser SET LocationID = new.LocationID WHERE rowid = new.rowid;
END;

-- Network locations: their description.
ALTER TABLE QXMsgLocation ADD COLUMN Description VARCHAR(128) COLLATE NOCASE;

-- The outcalling profile of the customer over three tables joined by customer:
-- QXDTTDelivery the DTT dialing codes and the DTT and fax-print delivery times
-- and retries, QXFaxDelivery the DTF ones, QXPrefixes the DTT address prefixes
-- (which the prefix checker reads). The database refuses, with the numbers the
-- outcalling validator names:
--   99000..99009  two prefixes of a pair equal (pairs 1-2, 1-3, 1-4, 1-5, 2-3,
--                 2-4, 2-5, 3-4, 3-5, 4-5);
--   99010..99019  the pair's first prefix a leading part of its second;
--   99020..99029  the pair's second prefix a leading part of its first;
--   99030, 99031, 99034, 99035  an economy start time before the business-day
--                 (non-business-day) start time of the same delivery: economy
--                 delivery must fall within those days;
--   99032, 99033, 99036..99041  retries that outlast the stale time: the limit
--                 times the interval above it (times and intervals in minutes).
-- Each rule compares columns of one table, so that a change of several tables
-- is never judged against a row not yet written.
CREATE TABLE QXDTTDelivery (
  CustID INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  DTTDialCode1 VARCHAR(32) COLLATE NOCASE,
  DTTDialCode2 VARCHAR(32) COLLATE NOCASE,
  DTTDialCode3 VARCHAR(32) COLLATE NOCASE,
  DTTDialCode4 VARCHAR(32) COLLATE NOCASE,
  DTTDialCode5 VARCHAR(32) COLLATE NOCASE,
  DTTBusDayStartTime INTEGER,
  DTTNonBusDayStartTime INTEGER,
  DTTEconomyStartTime INTEGER,
  FPStaleTime INTEGER,
  DTTBusyRetryLimit INTEGER,
  DTTBusyRetryIntvl INTEGER,
  DTTAnswerRetryLimit INTEGER,
  DTTAnswerRetryIntvl INTEGER,
  FPBusyRetryLimit INTEGER,
  FPBusyRetryIntvl INTEGER,
  FPAnswerRetryLimit INTEGER,
  FPAnswerRetryIntvl INTEGER,
  FPTxErrRetryLimit INTEGER,
  FPTxErrRetryIntvl INTEGER
);
CREATE TABLE QXFaxDelivery (
  CustID INTEGER PRIMARY KEY REFERENCES QXCustProf(CustID),
  DTFBusDayStartTime INTEGER,
  DTFNonBusDayStartTime INTEGER,
  DTFEconomyStartTime INTEGER,
  DTFStaleTime INTEGER,
  DTFBusyRetryLimit INTEGER,
  DTFBusyRetryIntvl INTEGER,
  DTFAnswerRetryLimit INTEGER,
  DTFAnswerRetryIntvl INTEGER,
  DTFTxErrorRetryLimit INTEGER,
  DTFTxErrorRetryIntvl INTEGER
);
CREATE TRIGGER tr_dttdelivery_rules_insert BEFORE INSERT ON QXDTTDelivery
BEGIN
  SELECT RAISE(ABORT, '99030') WHERE new.DTTEconomyStartTime < new.DTTBusDayStartTime;
  SELECT RAISE(ABORT, '99031') WHERE new.DTTEconomyStartTime < new.DTTNonBusDayStartTime;
  SELECT RAISE(ABORT, '99036') WHERE new.DTTBusyRetryLimit * new.DTTBusyRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99037') WHERE new.DTTAnswerRetryLimit * new.DTTAnswerRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99039') WHERE new.FPBusyRetryLimit * new.FPBusyRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99040') WHERE new.FPAnswerRetryLimit * new.FPAnswerRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99041') WHERE new.FPTxErrRetryLimit * new.FPTxErrRetryIntvl > new.FPStaleTime;
END;
CREATE TRIGGER tr_dttdelivery_rules_update BEFORE UPDATE ON QXDTTDelivery
BEGIN
  SELECT RAISE(ABORT, '99030') WHERE new.DTTEconomyStartTime < new.DTTBusDayStartTime;
  SELECT RAISE(ABORT, '99031') WHERE new.DTTEconomyStartTime < new.DTTNonBusDayStartTime;
  SELECT RAISE(ABORT, '99036') WHERE new.DTTBusyRetryLimit * new.DTTBusyRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99037') WHERE new.DTTAnswerRetryLimit * new.DTTAnswerRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99039') WHERE new.FPBusyRetryLimit * new.FPBusyRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99040') WHERE new.FPAnswerRetryLimit * new.FPAnswerRetryIntvl > new.FPStaleTime;
  SELECT RAISE(ABORT, '99041') WHERE new.FPTxErrRetryLimit * new.FPTxErrRetryIntvl > new.FPStaleTime;
END;
CREATE TRIGGER tr_faxdelivery_rules_insert BEFORE INSERT ON QXFaxDelivery
BEGIN
  SELECT RAISE(ABORT, '99032') WHERE new.DTFBusyRetryLimit * new.DTFBusyRetryIntvl > new.DTFStaleTime;
  SELECT RAISE(ABORT, '99033') WHERE new.DTFAnswerRetryLimit * new.DTFAnswerRetryIntvl > new.DTFStaleTime;
  SELECT RAISE(ABORT, '99034') WHERE new.DTFEconomyStartTime < new.DTFBusDayStartTime;
  SELECT RAISE(ABORT, '99035') WHERE new.DTFEconomyStartTime < new.DTFNonBusDayStartTime;
  SELECT RAISE(ABORT, '99038') WHERE new.DTFTxErrorRetryLimit * new.DTFTxErrorRetryIntvl > new.DTFStaleTime;
END;
CREATE TRIGGER tr_faxdelivery_rules_update BEFORE UPDATE ON QXFaxDelivery
BEGIN
  SELECT RAISE(ABORT, '99032') WHERE new.DTFBusyRetryLimit * new.DTFBusyRetryIntvl > new.DTFStaleTime;
  SELECT RAISE(ABORT, '99033') WHERE new.DTFAnswerRetryLimit * new.DTFAnswerRetryIntvl > new.DTFStaleTime;
  SELECT RAISE(ABORT, '99034') WHERE new.DTFEconomyStartTime < new.DTFBusDayStartTime;
  SELECT RAISE(ABORT, '99035') WHERE new.DTFEconomyStartTime < new.DTFNonBusDayStartTime;
  SELECT RAISE(ABORT, '99038') WHERE new.DTFTxErrorRetryLimit * new.DTFTxErrorRetryIntvl > new.DTFStaleTime;
END;
CREATE TRIGGER tr_prefixes_rules_insert BEFORE INSERT ON QXPrefixes
BEGIN
  SELECT RAISE(ABORT, '99000') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix2, '') <> '' AND new.Prefix1 = new.Prefix2;
  SELECT RAISE(ABORT, '99001') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix1 = new.Prefix3;
  SELECT RAISE(ABORT, '99002') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix1 = new.Prefix4;
  SELECT RAISE(ABORT, '99003') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix1 = new.Prefix5;
  SELECT RAISE(ABORT, '99004') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix2 = new.Prefix3;
  SELECT RAISE(ABORT, '99005') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix2 = new.Prefix4;
  SELECT RAISE(ABORT, '99006') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix2 = new.Prefix5;
  SELECT RAISE(ABORT, '99007') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix3 = new.Prefix4;
  SELECT RAISE(ABORT, '99008') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix3 = new.Prefix5;
  SELECT RAISE(ABORT, '99009') WHERE IFNULL(new.Prefix4, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix4 = new.Prefix5;
  SELECT RAISE(ABORT, '99010') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix2, '') <> '' AND new.Prefix1 <> new.Prefix2 AND substr(new.Prefix2, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99011') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix1 <> new.Prefix3 AND substr(new.Prefix3, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99012') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix1 <> new.Prefix4 AND substr(new.Prefix4, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99013') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix1 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99014') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix2 <> new.Prefix3 AND substr(new.Prefix3, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99015') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix2 <> new.Prefix4 AND substr(new.Prefix4, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99016') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix2 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99017') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix3 <> new.Prefix4 AND substr(new.Prefix4, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99018') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix3 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99019') WHERE IFNULL(new.Prefix4, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix4 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99020') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix2, '') <> '' AND new.Prefix1 <> new.Prefix2 AND substr(new.Prefix1, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99021') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix1 <> new.Prefix3 AND substr(new.Prefix1, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99022') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix1 <> new.Prefix4 AND substr(new.Prefix1, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99023') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix1 <> new.Prefix5 AND substr(new.Prefix1, 1, length(new.Prefix5)) = new.Prefix5;
  SELECT RAISE(ABORT, '99024') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix2 <> new.Prefix3 AND substr(new.Prefix2, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99025') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix2 <> new.Prefix4 AND substr(new.Prefix2, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99026') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix2 <> new.Prefix5 AND substr(new.Prefix2, 1, length(new.Prefix5)) = new.Prefix5;
  SELECT RAISE(ABORT, '99027') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix3 <> new.Prefix4 AND substr(new.Prefix3, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99028') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix3 <> new.Prefix5 AND substr(new.Prefix3, 1, length(new.Prefix5)) = new.Prefix5;
  SELECT RAISE(ABORT, '99029') WHERE IFNULL(new.Prefix4, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix4 <> new.Prefix5 AND substr(new.Prefix4, 1, length(new.Prefix5)) = new.Prefix5;
END;
CREATE TRIGGER tr_prefixes_rules_update BEFORE UPDATE ON QXPrefixes
BEGIN
  SELECT RAISE(ABORT, '99000') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix2, '') <> '' AND new.Prefix1 = new.Prefix2;
  SELECT RAISE(ABORT, '99001') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix1 = new.Prefix3;
  SELECT RAISE(ABORT, '99002') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix1 = new.Prefix4;
  SELECT RAISE(ABORT, '99003') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix1 = new.Prefix5;
  SELECT RAISE(ABORT, '99004') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix2 = new.Prefix3;
  SELECT RAISE(ABORT, '99005') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix2 = new.Prefix4;
  SELECT RAISE(ABORT, '99006') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix2 = new.Prefix5;
  SELECT RAISE(ABORT, '99007') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix3 = new.Prefix4;
  SELECT RAISE(ABORT, '99008') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix3 = new.Prefix5;
  SELECT RAISE(ABORT, '99009') WHERE IFNULL(new.Prefix4, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix4 = new.Prefix5;
  SELECT RAISE(ABORT, '99010') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix2, '') <> '' AND new.Prefix1 <> new.Prefix2 AND substr(new.Prefix2, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99011') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix1 <> new.Prefix3 AND substr(new.Prefix3, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99012') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix1 <> new.Prefix4 AND substr(new.Prefix4, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99013') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix1 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix1)) = new.Prefix1;
  SELECT RAISE(ABORT, '99014') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix2 <> new.Prefix3 AND substr(new.Prefix3, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99015') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix2 <> new.Prefix4 AND substr(new.Prefix4, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99016') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix2 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99017') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix3 <> new.Prefix4 AND substr(new.Prefix4, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99018') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix3 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99019') WHERE IFNULL(new.Prefix4, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix4 <> new.Prefix5 AND substr(new.Prefix5, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99020') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix2, '') <> '' AND new.Prefix1 <> new.Prefix2 AND substr(new.Prefix1, 1, length(new.Prefix2)) = new.Prefix2;
  SELECT RAISE(ABORT, '99021') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix1 <> new.Prefix3 AND substr(new.Prefix1, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99022') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix1 <> new.Prefix4 AND substr(new.Prefix1, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99023') WHERE IFNULL(new.Prefix1, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix1 <> new.Prefix5 AND substr(new.Prefix1, 1, length(new.Prefix5)) = new.Prefix5;
  SELECT RAISE(ABORT, '99024') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix3, '') <> '' AND new.Prefix2 <> new.Prefix3 AND substr(new.Prefix2, 1, length(new.Prefix3)) = new.Prefix3;
  SELECT RAISE(ABORT, '99025') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix2 <> new.Prefix4 AND substr(new.Prefix2, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99026') WHERE IFNULL(new.Prefix2, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix2 <> new.Prefix5 AND substr(new.Prefix2, 1, length(new.Prefix5)) = new.Prefix5;
  SELECT RAISE(ABORT, '99027') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix4, '') <> '' AND new.Prefix3 <> new.Prefix4 AND substr(new.Prefix3, 1, length(new.Prefix4)) = new.Prefix4;
  SELECT RAISE(ABORT, '99028') WHERE IFNULL(new.Prefix3, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix3 <> new.Prefix5 AND substr(new.Prefix3, 1, length(new.Prefix5)) = new.Prefix5;
  SELECT RAISE(ABORT, '99029') WHERE IFNULL(new.Prefix4, '') <> '' AND IFNULL(new.Prefix5, '') <> '' AND new.Prefix4 <> new.Prefix5 AND substr(new.Prefix4, 1, length(new.Prefix5)) = new.Prefix5;
END;
INSERT INTO QXDTTDelivery (CustID) VALUES (1);
INSERT INTO QXFaxDelivery (CustID) VALUES (1);
INSERT INTO QXPrefixes (CustID) VALUES (1);

-- The network's limit of locations: an add beyond it is refused with 99007.
CREATE TRIGGER tr_msglocation_limit BEFORE INSERT ON QXMsgLocation
  WHEN (SELECT COUNT(*) FROM QXMsgLocation) >= 30000
BEGIN
  SELECT RAISE(ABORT, '99007');
END;

-- The server that backs this one up (geographic redundancy); 0 when there is none.
-- The address module marks the locations it serves as the GR partner's.
ALTER TABLE QXGeneralDelivery ADD COLUMN GRServerID INTEGER NOT NULL DEFAULT 0;

-- Directory synchronisation. Server 0 is this directory itself (its base DN,
-- login and FQDN are computed, never stored); a schema profile pairs a source
-- and a destination server; a job's own row has filter id -1 and its filters
-- are rows of QXDirSyncJobFilter; an entry map pairs source and destination values.
-- The constraint and index names are what the synchronisation validator names.
ALTER TABLE QXDirSyncServer ADD COLUMN Name VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXDirSyncServer ADD COLUMN BaseDN VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXDirSyncServer ADD COLUMN FQDN VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXDirSyncServer ADD COLUMN UserLoginDN VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXDirSyncServer ADD COLUMN UserAccName VARCHAR(64) COLLATE NOCASE;
CREATE UNIQUE INDEX XAK1QXDirSyncServer ON QXDirSyncServer(Name);
INSERT INTO QXDirSyncServer (ServerID, Name) VALUES (0, 'Local');

CREATE TABLE QXDirSyncSchemaProf (
  SchemaProfID  INTEGER PRIMARY KEY,
  Name          VARCHAR(64) COLLATE NOCASE NOT NULL,
  SrcServerID   INTEGER NOT NULL CONSTRAINT QXDirSyncServer REFERENCES QXDirSyncServer(ServerID),
  DestServerID  INTEGER NOT NULL CONSTRAINT QXDirSyncServer001 REFERENCES QXDirSyncServer(ServerID)
);
CREATE UNIQUE INDEX XAK1QXDirSyncSchemaProf ON QXDirSyncSchemaProf(Name);
-- The key attributes a profile links by: the external entry's and the directory entry's.
ALTER TABLE QXDirSyncSchemaProf ADD COLUMN SourceKey VARCHAR(64) COLLATE NOCASE NOT NULL DEFAULT 'objectGUID';
ALTER TABLE QXDirSyncSchemaProf ADD COLUMN TargetKey VARCHAR(64) COLLATE NOCASE NOT NULL DEFAULT 'userid';

CREATE TABLE QXDirSyncJob (
  JobID         INTEGER PRIMARY KEY,
  FilterID      INTEGER NOT NULL DEFAULT -1 CHECK (FilterID = -1),
  Name          VARCHAR(64) COLLATE NOCASE NOT NULL,
  SchemaProfID  INTEGER CONSTRAINT QXDirSyncSchemaProf REFERENCES QXDirSyncSchemaProf(SchemaProfID)
);
CREATE UNIQUE INDEX XAK1QXDirSyncJob ON QXDirSyncJob(Name);
-- Every filter row carries the job's filter id (-1) as the job's own row does;
-- its own row id tells the filters apart.
CREATE TABLE QXDirSyncJobFilter (
  FilterRowID  INTEGER PRIMARY KEY,
  FilterID     INTEGER NOT NULL DEFAULT -1,
  JobID        INTEGER NOT NULL REFERENCES QXDirSyncJob(JobID) ON DELETE CASCADE,
  TemplateIDs  VARCHAR(255) COLLATE NOCASE,
  AddFilters   VARCHAR(1024) COLLATE NOCASE,
  FilterDesc   VARCHAR(255) COLLATE NOCASE
);

CREATE TABLE QXDirSyncEntryMap (
  EntryMapID    INTEGER PRIMARY KEY,
  SchemaProfID  INTEGER NOT NULL CONSTRAINT QXDirSyncSchemaProf REFERENCES QXDirSyncSchemaProf(SchemaProfID),
  SrcValues     VARCHAR(255) COLLATE NOCASE,
  DestValues    VARCHAR(255) COLLATE NOCASE
);
CREATE UNIQUE INDEX XAK1QXDirSyncEntryMap ON QXDirSyncEntryMap(SchemaProfID, DestValues);
CREATE UNIQUE INDEX XAK2QXDirSyncEntryMap ON QXDirSyncEntryMap(SchemaProfID, SrcValues);

-- Holidays are unique by name within a customer; voice forms and their fields.
-- The names of the indexes are what the holiday and voice-form validators name.
CREATE UNIQUE INDEX XAK1QXHolidays ON QXHolidays(CustID, Name);
CREATE TABLE QXVFProfile (
  VFProfID  INTEGER PRIMARY KEY,
  VFID      VARCHAR(32) COLLATE NOCASE NOT NULL,
  Title     VARCHAR(64) COLLATE NOCASE
);
CREATE UNIQUE INDEX XAK1QXVFProfile_VFID ON QXVFProfile(VFID);
CREATE UNIQUE INDEX XAK2QXVFProfile_Title ON QXVFProfile(Title);
CREATE TABLE QXVFField (
  VFFieldID  INTEGER PRIMARY KEY,
  VFProfID   INTEGER NOT NULL REFERENCES QXVFProfile(VFProfID) ON DELETE CASCADE,
  Name       VARCHAR(64) COLLATE NOCASE
);
CREATE INDEX ix_vffield_profile ON QXVFField(VFProfID);

-- A personal list keeps its member count beside its members.
ALTER TABLE QXPdl ADD COLUMN NumberOfMembers INTEGER NOT NULL DEFAULT 0;
-- What a personal list's member address carries beside the mailbox: the
-- mailbox's first-logon value (its spoken name is below), the location's spoken name.
ALTER TABLE QXMBoxUser ADD COLUMN FirstAutoLogon VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXMsgLocation ADD COLUMN LocationSN VARCHAR(64) COLLATE NOCASE;

-- Text-to-speech languages and the fault servers that receive the system's faults
-- (by severity: 8, 16, 32, 64 or 128).
CREATE TABLE KWTTSLanguage (
  TTSLangID      INTEGER PRIMARY KEY,
  TTSLangName    VARCHAR(64) COLLATE NOCASE,
  TTSLangEnable  INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE KWFaultServer (
  FaultServerID  INTEGER PRIMARY KEY,
  Name           VARCHAR(64) COLLATE NOCASE,
  Severity       INTEGER NOT NULL DEFAULT 8
);

-- The network delivery profile's AMIS settings (class NETWDELIVPROFILE): the
-- system access number and the open AMIS delivery intervals, times of day in
-- minutes after midnight (an interval may run past midnight: stop < start),
-- the stale time in minutes. The database keeps the intervals usable: the
-- open economy interval must share at least an hour with the business-day
-- (99000) and the non-business-day (99001) interval, and the stale time with
-- the business-day overlap must reach 25 hours (99002).
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISSystemAccessNumber VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISOpenEconomyStartTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISOpenEconomyStopTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISOpenEconomyStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISStartBusDay INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISStopBusDay INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISStartNonBusDay INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISStopNonBusDay INTEGER;
-- Minutes shared by the open economy interval [s, e) and another daily interval
-- [s2, e2), each unrolled past midnight when it ends before it starts; compared on
-- two days so that an interval after midnight meets one before it.
CREATE VIEW QXAMISIntervalOverlap AS
SELECT CustID,
  MAX(0, MIN(e, eb) - MAX(s, sb)) + MAX(0, MIN(e + 1440, eb) - MAX(s + 1440, sb))
    + MAX(0, MIN(e, eb + 1440) - MAX(s, sb + 1440)) AS BusDayOverlap,
  MAX(0, MIN(e, en) - MAX(s, sn)) + MAX(0, MIN(e + 1440, en) - MAX(s + 1440, sn))
    + MAX(0, MIN(e, en + 1440) - MAX(s, sn + 1440)) AS NonBusDayOverlap
FROM (SELECT CustID,
        AMISOpenEconomyStartTime AS s,
        AMISOpenEconomyStopTime + CASE WHEN AMISOpenEconomyStopTime < AMISOpenEconomyStartTime
                                       THEN 1440 ELSE 0 END AS e,
        AMISStartBusDay AS sb,
        AMISStopBusDay + CASE WHEN AMISStopBusDay < AMISStartBusDay THEN 1440 ELSE 0 END AS eb,
        AMISStartNonBusDay AS sn,
        AMISStopNonBusDay + CASE WHEN AMISStopNonBusDay < AMISStartNonBusDay THEN 1440 ELSE 0 END AS en
      FROM QXGeneralDelivery);
CREATE TRIGGER tr_generaldelivery_amis_intervals AFTER UPDATE OF AMISOpenEconomyStartTime, AMISOpenEconomyStopTime,
  AMISOpenEconomyStaleTime, AMISStartBusDay, AMISStopBusDay, AMISStartNonBusDay, AMISStopNonBusDay
  ON QXGeneralDelivery
  WHEN new.AMISOpenEconomyStartTime IS NOT NULL AND new.AMISOpenEconomyStopTime IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, '99000') FROM QXAMISIntervalOverlap
    WHERE CustID = new.CustID AND BusDayOverlap IS NOT NULL AND BusDayOverlap < 60;
  SELECT RAISE(ABORT, '99001') FROM QXAMISIntervalOverlap
    WHERE CustID = new.CustID AND NonBusDayOverlap IS NOT NULL AND NonBusDayOverlap < 60;
  SELECT RAISE(ABORT, '99002') FROM QXAMISIntervalOverlap
    WHERE CustID = new.CustID AND BusDayOverlap IS NOT NULL AND new.AMISOpenEconomyStaleTime IS NOT NULL
      AND new.AMISOpenEconomyStaleTime + BusDayOverlap < 1500;
END;
-- The open SMTP prefixes belong to a customer's delivery profile.
ALTER TABLE QXSMTPServer ADD COLUMN CustID INTEGER NOT NULL DEFAULT 1 REFERENCES QXCustProf(CustID);
-- The customer's AMIS and SMTP prefix rows, which the profile's modify updates.
INSERT INTO QXAMISDelivery (CustID) VALUES (1);
INSERT INTO QXSMTPDelivery (CustID) VALUES (1);
-- Message rules: the one system rule (RuleID 0, of no mailbox) and the alert a
-- disabled rule raises; the mailboxes' rules are numbered from 10 on.
ALTER TABLE QXMsgRule ADD COLUMN RuleDisabledAlert INTEGER NOT NULL DEFAULT 0;
INSERT INTO QXMsgRule (RuleID, MailboxID, RuleEnabled, RuleNDisabledReason) VALUES (0, 0, 0, 0);
UPDATE sqlite_sequence SET seq = 9 WHERE name = 'QXMsgRule';
-- E-mail servers: the settings a change of which stamps the server.
ALTER TABLE QXEmailServer ADD COLUMN CustID INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXEmailServer ADD COLUMN Description VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailServer ADD COLUMN LDAPFQDN VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailServer ADD COLUMN LDAPIPAddress VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXEmailServer ADD COLUMN LDAPPort INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN LDAPSearchBase VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailServer ADD COLUMN LDAPSSL INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN LDAPSSLPort INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN Port INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN Protocol INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN SMTPFQDN VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXEmailServer ADD COLUMN SMTPIPAddress VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXEmailServer ADD COLUMN SMTPPort INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN SMTPSSL INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN SMTPSSLPort INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN SSL INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN TLSPort INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN Type INTEGER;
ALTER TABLE QXEmailServer ADD COLUMN LastTimeModified INTEGER;

-- The messaging servers of the network (class NETWSRV) with their connection
-- rows (class NETWSRVCONNECTION: source server 2, the server as destination).
ALTER TABLE QXMsgServer ADD COLUMN Description VARCHAR(128) COLLATE NOCASE;
ALTER TABLE QXMsgServer ADD COLUMN ServerType INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgServer ADD COLUMN LegacySiteID INTEGER NOT NULL DEFAULT -1;
ALTER TABLE QXMsgServer ADD COLUMN LastSyncTime INTEGER;
ALTER TABLE QXMsgServer ADD COLUMN InfoMessageEnabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgServer ADD COLUMN ExchangeRemoteUser INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXServerConnection ADD COLUMN ConnectionDN1 VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXServerConnection ADD COLUMN ConnectionDN2 VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXServerConnection ADD COLUMN ConnectionDN3 VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXServerConnection ADD COLUMN DelayBeforeCTOne INTEGER;
ALTER TABLE QXServerConnection ADD COLUMN Protocol INTEGER;
ALTER TABLE QXServerConnection ADD COLUMN ProtocolVer INTEGER;

-- The system customer profile: the user ids of its loopback, broadcast and GR
-- broadcast mailboxes (whose numbers and spoken names live in those mailboxes'
-- rows), its recordings (ids of system files), the first mailbox message (its
-- recording, whether a new one was recorded, its name in "cust\cust1\imm"),
-- the alarm settings; the broadcast mailboxes' ids are 10 and 15.
ALTER TABLE QXCustProf ADD COLUMN LoopbackMbxID BINARY(16);
ALTER TABLE QXCustProf ADD COLUMN BdcstMbxID BINARY(16);
ALTER TABLE QXCustProf ADD COLUMN GRBdcstMbxID BINARY(16);
ALTER TABLE QXCustProf ADD COLUMN Lang1Grt VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN Lang2Grt VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN Lang1SharedDNGrt VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN Lang2SharedDNGrt VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN FirstMailboxMessage VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN FirstMailboxMessageRecorded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCustProf ADD COLUMN FirstMailboxMessageMail VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXCustProf ADD COLUMN AlarmFilter INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCustProf ADD COLUMN AlarmMbxNum VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN SpokenNamePath VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXCOS ADD COLUMN RNCapability INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN FaxCap INTEGER NOT NULL DEFAULT 0;
UPDATE QXMBoxUser SET MailboxID = 10 WHERE UserID = X'00000000000000000000000000000512';
UPDATE QXMBoxUser SET MailboxID = 15 WHERE UserID = X'00000000000000000000000000016384';
UPDATE QXCustProf SET BdcstMbxID = X'00000000000000000000000000000512',
                      GRBdcstMbxID = X'00000000000000000000000000016384'
  WHERE CustID = 1;

-- The global address book's columns of the user table, and the serial number
-- of the messaging host (the service record of service id 3).
ALTER TABLE QXMBoxUser ADD COLUMN SMTPMailAddress VARCHAR(255) COLLATE NOCASE;
ALTER TABLE KWServiceRecord ADD COLUMN ServiceID INTEGER;
ALTER TABLE KWServiceRecord ADD COLUMN SerialNumber VARCHAR(64) COLLATE NOCASE NOT NULL DEFAULT '';
INSERT INTO KWServiceRecord (ServiceName, VersionID, ServiceID) VALUES ('KWHOST', '1.0.0', 3);
-- The entry map's source column carries the name the user class looks up.
ALTER TABLE QXDirSyncEntryMap RENAME COLUMN SrcValues TO SourceValues;
-- The built-in synchronisation user logs in as "MLId=010101+2,<suffix>": its
-- row lives at the prime location 2. Its password is set only through the local
-- synchronisation server's entry.
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, FirstName, LastName, CosID, MailboxID)
  VALUES (X'B4D59D58C67847C1B98634F6C81500D9', 1, 2, '010101', 8, 'Directory', 'Synchronisation', 1, 10101);


-- Classes of service, templates, shared list headers, security profiles and
-- restriction/permission lists. The key, index and trigger names are those the
-- validators name in their errors: XAK2QXCOS (a customer's class names),
-- COSProperty (two classes of one customer with the same settings), QXRPList
-- and QXRPList001..007 (the lists a class refers to), and the refusals to
-- delete a list still in use:
--   99001 a security profile's CAEM list    99007 remote notification
--   99002 an access number's callback list  99008 AMIS
--   99003 an application's list             99009 customer revert
--   99004 external call sender              99010 fax printing
--   99005 dial-by-number                    99011 desktop
--   99006 external dialing
ALTER TABLE QXRPList ADD COLUMN NumPermCodes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXRPList ADD COLUMN NumRestrCodes INTEGER NOT NULL DEFAULT 0;
-- A code is either permitted or restricted, and listed once.
CREATE TABLE QXRPCodes_new (
  RPLId     INTEGER NOT NULL REFERENCES QXRPList(RPLId) ON DELETE CASCADE,
  Code      VARCHAR(32) COLLATE NOCASE NOT NULL,
  CodeType  INTEGER NOT NULL,
  PRIMARY KEY (RPLId, Code)
);
INSERT INTO QXRPCodes_new (RPLId, Code, CodeType) SELECT RPLId, Code, CodeType FROM QXRPCodes;
DROP TABLE QXRPCodes;
ALTER TABLE QXRPCodes_new RENAME TO QXRPCodes;
CREATE INDEX ix_rpcodes_rpl ON QXRPCodes(RPLId, CodeType);

ALTER TABLE QXCOS ADD COLUMN StorageLimitUnit INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCOS ADD COLUMN MaxInMsgLen INTEGER;
ALTER TABLE QXCOS ADD COLUMN RNPinTerminator VARCHAR(1);
ALTER TABLE QXCOS ADD COLUMN MaxRNMsgLength INTEGER;
ALTER TABLE QXCOS ADD COLUMN CosDescription VARCHAR(128) COLLATE NOCASE;
-- The lists of a class; none is NULL.
ALTER TABLE QXCOS DROP COLUMN CustRevertRPL;
ALTER TABLE QXCOS DROP COLUMN FaxPrintingRPL;
ALTER TABLE QXCOS DROP COLUMN RNRPL;
ALTER TABLE QXCOS ADD COLUMN DesktopRPL INTEGER CONSTRAINT QXRPList REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN RNRPL INTEGER CONSTRAINT QXRPList001 REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN FaxPrintingRPL INTEGER CONSTRAINT QXRPList002 REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN ExtDialingRPL INTEGER CONSTRAINT QXRPList003 REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN ExtCallSenderRPL INTEGER CONSTRAINT QXRPList004 REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN CustRevertRPL INTEGER CONSTRAINT QXRPList005 REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN AMISRPL INTEGER CONSTRAINT QXRPList006 REFERENCES QXRPList(RPLId);
ALTER TABLE QXCOS ADD COLUMN DNURPL INTEGER CONSTRAINT QXRPList007 REFERENCES QXRPList(RPLId);
DROP INDEX ux_cos_name;
CREATE UNIQUE INDEX XAK2QXCOS ON QXCOS(CustID, CosName);
-- A setting not given counts as one value of its own, so that two classes that
-- leave the same settings unset still meet.
CREATE UNIQUE INDEX COSProperty ON QXCOS(CustID, IFNULL(StorageLimit, -1), StorageLimitUnit,
  IFNULL(MaxInMsgLen, -1), IFNULL(MaxRNMsgLength, -1), IFNULL(RNPinTerminator, ''), SDLAddressEnabled,
  BroadcastCap, IFNULL(WirelessEMailMWICap, -1), IFNULL(DesktopRPL, -1), IFNULL(RNRPL, -1),
  IFNULL(FaxPrintingRPL, -1), IFNULL(ExtDialingRPL, -1), IFNULL(ExtCallSenderRPL, -1), IFNULL(CustRevertRPL, -1),
  IFNULL(AMISRPL, -1), IFNULL(DNURPL, -1));
-- The hidden class -1, never listed nor deleted, and the default classes 1 to 6.
UPDATE QXCOS SET MaxInMsgLen = 41 WHERE CosID = 1;
INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit, MaxInMsgLen) VALUES
  (-1, 1, 'Hidden', 0, 0),
  (2, 1, 'Standard', 200000, 83),
  (3, 1, 'Executive', 400000, 166),
  (4, 1, 'Guest', 50000, 20),
  (5, 1, 'Information', 100000, 30),
  (6, 1, 'Administrator', 800000, 332);

-- User templates: mailbox-user rows of types 1, 2, 4 and 4096 whose mailbox id
-- is the template id; ids 1 to 12 are the system's own templates.
ALTER TABLE QXMBoxUser ADD COLUMN WirelessEmailMWIEnable INTEGER;
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName, CosID, MailboxID) VALUES
  (X'00000000000000000000000000000001', 1, 1, 'T1', 1, 'Standard template', 1, 1),
  (X'00000000000000000000000000000002', 1, 1, 'T2', 2, 'Information template', 5, 2),
  (X'00000000000000000000000000000004', 1, 1, 'T4', 4, 'Guest template', 4, 4),
  (X'00000000000000000000000000004096', 1, 1, 'T4096', 4096, 'Remote template', 1, 6),
  (X'00000000000000000000000000000005', 1, 1, 'T5', 1, 'Executive template', 3, 5);

-- Shared distribution lists: the header is a mailbox-user row of type 256; its
-- members and the users allowed to address it are rows kept in the order
-- given (SDLSortID); QXDSDL holds the list's own settings.
CREATE TABLE QXSDL (
  SDLSortID  INTEGER PRIMARY KEY,
  MailboxID  INTEGER NOT NULL,
  MemberID   INTEGER NOT NULL
);
CREATE INDEX ix_sdl_list ON QXSDL(MailboxID, SDLSortID);
CREATE TABLE QXSDLAccess (
  SDLSortID  INTEGER PRIMARY KEY,
  MailboxID  INTEGER NOT NULL,
  SDLEntry   INTEGER NOT NULL
);
CREATE INDEX ix_sdlaccess_list ON QXSDLAccess(MailboxID, SDLSortID);
CREATE TABLE QXDSDL (
  MailboxID    INTEGER PRIMARY KEY,
  SDLType      INTEGER NOT NULL DEFAULT 0,
  Description  VARCHAR(128) COLLATE NOCASE
);

-- Security profiles: one per customer (its row of QXCustProf), its CAEM list
-- and its multi-valued settings as rows of QXSecProfValues by kind: 1 internal
-- and 2 external calling-line ids, 3 access numbers, 4 mailboxes, and the
-- hacker monitors with their status: 5 users, 6 IP addresses, 7 host names.
ALTER TABLE QXCustProf ADD COLUMN CAEMRPL INTEGER CONSTRAINT QXRPList REFERENCES QXRPList(RPLId);
CREATE TABLE QXSecProfValues (
  CustID  INTEGER NOT NULL REFERENCES QXCustProf(CustID) ON DELETE CASCADE,
  Kind    INTEGER NOT NULL,
  Value   VARCHAR(255) COLLATE NOCASE NOT NULL,
  Status  INTEGER
);
CREATE INDEX ix_secprofvalues ON QXSecProfValues(CustID, Kind);

ALTER TABLE KWASDN ADD COLUMN CallbackRPLID INTEGER CONSTRAINT QXRPList REFERENCES QXRPList(RPLId);
ALTER TABLE QXAppProfile ADD COLUMN AppRPLID INTEGER CONSTRAINT QXRPList REFERENCES QXRPList(RPLId);
CREATE TRIGGER tr_rplist_in_use BEFORE DELETE ON QXRPList
BEGIN
  SELECT RAISE(ABORT, '99001') WHERE EXISTS (SELECT 1 FROM QXCustProf WHERE CAEMRPL = old.RPLId);
  SELECT RAISE(ABORT, '99002') WHERE EXISTS (SELECT 1 FROM KWASDN WHERE CallbackRPLID = old.RPLId);
  SELECT RAISE(ABORT, '99003') WHERE EXISTS (SELECT 1 FROM QXAppProfile WHERE AppRPLID = old.RPLId);
  SELECT RAISE(ABORT, '99004') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE ExtCallSenderRPL = old.RPLId);
  SELECT RAISE(ABORT, '99005') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE DNURPL = old.RPLId);
  SELECT RAISE(ABORT, '99006') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE ExtDialingRPL = old.RPLId);
  SELECT RAISE(ABORT, '99007') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE RNRPL = old.RPLId);
  SELECT RAISE(ABORT, '99008') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE AMISRPL = old.RPLId);
  SELECT RAISE(ABORT, '99009') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE CustRevertRPL = old.RPLId);
  SELECT RAISE(ABORT, '99010') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE FaxPrintingRPL = old.RPLId);
  SELECT RAISE(ABORT, '99011') WHERE EXISTS (SELECT 1 FROM QXCOS WHERE DesktopRPL = old.RPLId);
END;
-- A shared list's name, which names it among the lists (the header also keeps it as
-- its surname).
ALTER TABLE QXMBoxUser ADD COLUMN EntryName VARCHAR(64) COLLATE NOCASE;
-- A voice form's availability, the version its change raises, the mailbox user
-- who receives its responses and the message-waiting numbers of new and of
-- specific responses; the folder of a mailbox user's messages.
ALTER TABLE QXVFProfile ADD COLUMN Availability VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXVFProfile ADD COLUMN Version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXVFProfile ADD COLUMN RespUserID BINARY(16);
ALTER TABLE QXVFProfile ADD COLUMN NewRespMWIDN VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXVFProfile ADD COLUMN SpecRespMWIDN VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN szFolderName VARCHAR(64) COLLATE NOCASE;
-- The user class: the salts of the five previous passwords, the first
-- extension DN, the recordings file, the three greeting recordings and the
-- player call-back number.
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd1Salt BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd2Salt BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd3Salt BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd4Salt BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN OldPsswd5Salt BLOB;
ALTER TABLE QXMBoxUser ADD COLUMN FirstExtDN VARCHAR(32) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN UserRecordings VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN TmpGreeting VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN IntGreeting VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN ExtGreeting VARCHAR(64) COLLATE NOCASE;
ALTER TABLE QXMBoxUser ADD COLUMN PlayerCallBackNum VARCHAR(32) COLLATE NOCASE;
-- When the transfer agent last addressed a remote user (seconds since 1970; 0 never).
ALTER TABLE QXMBoxUser ADD COLUMN RULastTimeAccessed INTEGER;
-- A new mailbox user's mailbox id given as -1 is the next free one.
CREATE TRIGGER tr_mboxuser_new_mailbox_id AFTER INSERT ON QXMBoxUser WHEN new.MailboxID = -1
BEGIN
  UPDATE QXMBoxUser SET MailboxID = (SELECT IFNULL(MAX(MailboxID), 0) FROM QXMBoxUser WHERE MailboxID > 0) + 1
    WHERE rowid = new.rowid;
END;
-- The extension DNs' customer, station type, mailbox and trigger-bypass mark.
ALTER TABLE KWStation ADD COLUMN CustID INTEGER NOT NULL DEFAULT 1;
ALTER TABLE KWStation ADD COLUMN StationType INTEGER NOT NULL DEFAULT 0;
ALTER TABLE KWStation ADD COLUMN MailboxID INTEGER;
ALTER TABLE KWStation ADD COLUMN TriggerBypass INTEGER NOT NULL DEFAULT 0;
-- A customer's default password prefix: a new user's password is it followed by the mailbox number.
ALTER TABLE QXCustProf ADD COLUMN DfltPsswdPfx VARCHAR(16) COLLATE NOCASE NOT NULL DEFAULT '';
-- The web client's preferences of a mailbox user.
CREATE TABLE QXWebUserPref (
  mailboxid  INTEGER PRIMARY KEY
);

-- The numbering plan's prime location: location 2 of the local server 2, whose
-- dial plan the other locations follow. LegacyLocationId 0 marks it as the prime
-- location, which no delete removes; location 1 is an ordinary location of the
-- same server.
INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, ESNMailAddress, DialPlan, CDPMailAddress,
                           LocationName, LegacyLocationId, Description)
  VALUES (2, 2, '', '', 0, '', 'Prime', 0, 'Prime location');
UPDATE QXMsgLocation SET LocationName = 'Local', Description = 'Location of the seeded users' WHERE Location = 1;

-- Whether a location's mailbox numbers match its directory numbers (when not, its
-- addresses take the mailbox-prefix form only), and that form of its network address.
ALTER TABLE QXMsgLocation ADD COLUMN MailboxesMatchDNs INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXMsgLocation ADD COLUMN MbxPfxMailAddress VARCHAR(48) COLLATE NOCASE;

-- Application-builder and custom prompts: the prompts of the voice services,
-- system prompts (PromptType 0, from the system) and the customers' custom
-- prompts that replace them.
CREATE TABLE QXCustomPrompt (
  PromptType    INTEGER NOT NULL,
  PromptMPWID   INTEGER NOT NULL,
  LanguageID    INTEGER NOT NULL,
  CustID        INTEGER NOT NULL DEFAULT 1,
  PromptMedia   INTEGER NOT NULL DEFAULT 0,
  PromptActive  INTEGER NOT NULL DEFAULT 1,
  PromptText    TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (PromptType, PromptMPWID, LanguageID, CustID, PromptMedia)
);
INSERT INTO QXCustomPrompt (PromptType, PromptMPWID, LanguageID, CustID, PromptMedia, PromptActive, PromptText)
VALUES (0, 101, 1, 1, 0, 1, 'Welcome'), (0, 102, 1, 1, 0, 1, 'Please leave a message'),
       (0, 103, 1, 1, 0, 1, 'Goodbye');

-- What the transfer utilities' network readers read beyond the above: a server's
-- availability and message transfer (1: on; a new server is available and
-- transfers unless it is set otherwise), whether it sends and receives network
-- broadcasts, its SSL port; the enterprise networking, AMIS and SMTP delivery
-- settings of the delivery profile; the fax, telephone and fax-printing
-- settings of the outcalling profile that the earlier columns lack (times of day
-- and intervals in minutes, the days of the week as 0/1 flags).
ALTER TABLE QXMsgServer ADD COLUMN ServerStatus INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXMsgServer ADD COLUMN MsgTransfer INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXMsgServer ADD COLUMN BroadcastSend INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgServer ADD COLUMN BroadcastReceive INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgServer ADD COLUMN SSLPortNum INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENEconomyStartTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENEconomyStopTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENEconomyStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENStandardHoldTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENStandardStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENUrgentHoldTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENUrgentStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENBatchThreshold INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENMaxTransferTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENWakeupIntvl INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENRetriesBeforeErr INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN ENErrDuration INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISEconomyStartTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISEconomyStopTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISEconomyStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISStandardHoldTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISStandardStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISUrgentHoldTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISUrgentStaleTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISBatchThres INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISMaxTransferTime INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISMaxSessionMsgs INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISSun INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISMon INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISTue INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISWed INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISThu INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISFri INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISSat INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISWakeupIntvl INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISRetriesBeforeErr INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISErrDuration INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN AMISHumanErrDuration INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN SMTPProxyName VARCHAR(255) COLLATE NOCASE;
ALTER TABLE QXGeneralDelivery ADD COLUMN SMTPRetryLimit INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN SMTPRetryIntvl INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN SMTPWakeupIntvl INTEGER;
ALTER TABLE QXGeneralDelivery ADD COLUMN SMTPMaxTransferTime INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFNoAnswerRetryIntvl INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFNoAnswerRetryLimit INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFBusDayStopTime INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFNonBusDayStopTime INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFSun INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFMon INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFTue INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFWed INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFThu INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFFri INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFSat INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFEconomyStopTime INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFRecipientThreshold INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFWakeupIntvl INTEGER;
ALTER TABLE QXFaxDelivery ADD COLUMN DTFMaxTransferTime INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN PlayCount INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN ConfirmPlay INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTNoAnswerRetryIntvl INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTNoAnswerRetryLimit INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTBusDayStopTime INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTNonBusDayStopTime INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTSun INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTMon INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTTue INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTWed INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTThu INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTFri INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTSat INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTEconomyStopTime INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTStaleTime INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTWakeupIntvl INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN DTTMaxTransferTime INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN FPNoAnswerRetryIntvl INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN FPNoAnswerRetryLimit INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN FPWakeupIntvl INTEGER;
ALTER TABLE QXDTTDelivery ADD COLUMN FPMaxTransferTime INTEGER;

-- Switch channels (one row per multimedia channel of a switch), the resource
-- parameters of the configuration wizard (409 storage hours, 412 speech
-- recognition, 413 voice and 414 fax channels, 460 the hardware platform) and the
-- customer of each local language. scripts/init-root seeds the channels and the
-- parameters from the demo telephony configuration.
CREATE TABLE KWATSPTN (
  ATSPTNID   INTEGER PRIMARY KEY,
  SwitchID   INTEGER NOT NULL DEFAULT 1,
  ChannelID  INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE QXResParameter (
  ParamID       INTEGER PRIMARY KEY,
  CurrentValue  INTEGER NOT NULL DEFAULT 0,
  ParamLimit    INTEGER NOT NULL DEFAULT 0
);
ALTER TABLE QXLocalLanguage ADD COLUMN CustID INTEGER NOT NULL DEFAULT 1;

-- The network readers' settings of a location and of the dialing defaults.
ALTER TABLE QXMsgLocation ADD COLUMN LocationSNRecorded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgLocation ADD COLUMN MaxMbxDigits INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXMsgLocation ADD COLUMN DialingPrefix VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXDialTranDefaults ADD COLUMN ESNPrefix VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXDialTranDefaults ADD COLUMN CountryCode VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXDialTranDefaults ADD COLUMN LocalAreaCode VARCHAR(16) COLLATE NOCASE;
ALTER TABLE QXDialTranDefaults ADD COLUMN CaptureCLID INTEGER NOT NULL DEFAULT 0;

-- Dialing translation: an area code of a customer with its prefixes, and the
-- exchange codes of the area code as side rows.
CREATE TABLE QXDialTranslation (
  AreaCode       VARCHAR(16) COLLATE NOCASE PRIMARY KEY,
  CustID         INTEGER NOT NULL DEFAULT 1 REFERENCES QXCustProf(CustID),
  DefinedPrefix  VARCHAR(16) COLLATE NOCASE,
  DefaultPrefix  VARCHAR(16) COLLATE NOCASE
);
CREATE TABLE QXExchangeCode (
  ExchangeCodeID  INTEGER PRIMARY KEY,
  AreaCode        VARCHAR(16) COLLATE NOCASE NOT NULL,
  ExchangeCode    VARCHAR(16) COLLATE NOCASE NOT NULL
);
CREATE INDEX ix_exchangecode_area ON QXExchangeCode(AreaCode);

-- Shared lists as the transfer agent reads them: the settings of a list beside
-- its type (whether members are told of each other, whether remote users may
-- send to it, the search filter of a list whose members are chosen by one), and
-- its members with what routing needs of each, in the order they were given. A
-- member whose entry is gone is no longer listed.
ALTER TABLE QXDSDL ADD COLUMN NotifyRecipients INTEGER NOT NULL DEFAULT 1;
ALTER TABLE QXDSDL ADD COLUMN RemoteAddresses INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXDSDL ADD COLUMN UserSearchFilter VARCHAR(1024);
CREATE VIEW QXSDLMemberView AS
SELECT s.SDLSortID AS SDLSortID, s.MailboxID AS MailboxID, s.MemberID AS MemberID,
       u.UserID AS MemberUUID, COALESCE(u.LastName, '') AS Surname, COALESCE(u.FirstName, '') AS GivenName,
       u.UserType AS EntryType, COALESCE(u.CallBackDN, '') AS CallbackDN,
       COALESCE(u.MailboxNum, '') AS MbxNum, u.LocationID AS LocationID
FROM QXSDL s JOIN QXMBoxUser u ON u.MailboxID = s.MemberID;
-- The GR servers' maintenance state, read by the transfer utilities (0: in service).
ALTER TABLE QXMsgServer ADD COLUMN MaintenanceStatus INTEGER NOT NULL DEFAULT 0;

-- The transfer agent's large-address rule (off until an administrator sets it).
ALTER TABLE QXCustProf ADD COLUMN LargeAddrAsBdcstEnabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXCustProf ADD COLUMN LargeAddrLimit INTEGER NOT NULL DEFAULT 0;
-- The SMTP settings of the general delivery profile that the address module keeps in
-- its system record: whether SSL is enabled and whether mail is sent with it, and
-- the postmaster's name (empty: the local part "Postmaster").
ALTER TABLE QXGeneralDelivery ADD COLUMN EnableSSL INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXGeneralDelivery ADD COLUMN SendWithSSL INTEGER NOT NULL DEFAULT 0;
ALTER TABLE QXGeneralDelivery ADD COLUMN PostmasterName VARCHAR(255) COLLATE NOCASE;
