-- The conference tables of the conference-table library (platform/csu), one per
-- table type; scripts/init-root makes db/csu.db from this file. Each table's
-- INTEGER PRIMARY KEY is the key the library assigns; the other columns are the
-- fields that the schema map's conference classes name. Times are seconds since
-- 1970; user ids 32 hexadecimal digits.

-- Type 0: the conferences (class AUDIOCONFERENCE); a user's conferences go with the user.
CREATE TABLE CsuConference (
  ConferenceID            INTEGER PRIMARY KEY,
  UserID                  VARCHAR(32) COLLATE NOCASE,
  Name                    VARCHAR(64) COLLATE NOCASE,
  StartTime               INTEGER,
  StopTime                INTEGER,
  AccessNumber            VARCHAR(16) COLLATE NOCASE,
  ChairpersonAccessNumber VARCHAR(16) COLLATE NOCASE,
  Participants            INTEGER
);
CREATE INDEX ix_csuconference_user ON CsuConference(UserID);
CREATE INDEX ix_csuconference_time ON CsuConference(StartTime, StopTime);

-- Type 2: the invited participants of a conference (class AUDIOCONFPARTICIPANT).
CREATE TABLE CsuParticipant (
  ParticipantID  INTEGER PRIMARY KEY,
  ConferenceID   INTEGER,
  Name           VARCHAR(64) COLLATE NOCASE,
  PhoneNumber    VARCHAR(32) COLLATE NOCASE,
  IsChairperson  INTEGER
);
CREATE INDEX ix_csuparticipant_conf ON CsuParticipant(ConferenceID);

-- Type 3: the access numbers callers dial into conferences (class AUDIOCONFACCESSNUM).
CREATE TABLE CsuAccessNumber (
  AccessNumberID  INTEGER PRIMARY KEY,
  AccessNumber    VARCHAR(16) COLLATE NOCASE UNIQUE,
  Description     VARCHAR(64) COLLATE NOCASE
);

-- Type 4: the recurring schedules of conferences (class AUDIOCONFSCHEDULE).
CREATE TABLE CsuSchedule (
  ScheduleID    INTEGER PRIMARY KEY,
  ConferenceID  INTEGER,
  StartTime     INTEGER,
  StopTime      INTEGER,
  Recurrence    VARCHAR(32) COLLATE NOCASE
);

-- Type 5: conference ports booked over time (class AUDIOCONFRESOURCE).
CREATE TABLE CsuResource (
  ResourceID  INTEGER PRIMARY KEY,
  StartTime   INTEGER,
  StopTime    INTEGER,
  Ports       INTEGER
);

-- Type 6: conferences held (class AUDIOCONFHISTORY).
CREATE TABLE CsuHistory (
  HistoryID     INTEGER PRIMARY KEY,
  ConferenceID  INTEGER,
  StartTime     INTEGER,
  StopTime      INTEGER,
  Participants  INTEGER
);
