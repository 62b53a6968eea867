-- The tables of the database file "access". make_access_db makes the file
-- from this script and adds the first operator row; the program creates no
-- table.
--
-- Keys are INTEGER PRIMARY KEY AUTOINCREMENT, so a key is never given again
-- after its row is deleted and the row inserted last is the one with the
-- highest key. Tables are STRICT: a value that cannot be stored losslessly in
-- its column's type is refused. Statements bind numbers as texts too; a text
-- that reads as an integer is stored as that integer, any other text in an
-- INTEGER column is an error. A column whose value the program compares or
-- keeps as text is TEXT. Every column may be NULL, which reads as an empty
-- text or 0.
--
-- Times are stored as texts "YYYY-MM-DD HH:MM:SS" (local time) and compared
-- as texts, which orders them as the times they name.

-- Areas of the device tree. The top-level row has ParentAreaID 0 (start-up
-- writes it with '00000', stored as the integer 0 and so found again by
-- "ParentAreaID = 0").
CREATE TABLE AreaMng (
  AreaID       INTEGER PRIMARY KEY AUTOINCREMENT,
  AreaName     TEXT,
  ParentAreaID INTEGER
) STRICT;

-- Cameras. DevPort and HttpPort keep the text the operator typed: the port
-- check compares DevPort as stored text ("554" is not "0554"), and an HTTP
-- port of letters is stored as typed. LoginPsw holds the protected form of
-- the camera password.
CREATE TABLE DevMng (
  DevID      INTEGER PRIMARY KEY AUTOINCREMENT,
  AreaID     INTEGER,
  ServerName TEXT,
  DevIP      TEXT,
  DevPort    TEXT,
  HttpPort   TEXT,
  nType      INTEGER,
  ChannelNum INTEGER,
  DevModel   TEXT,
  LoginName  TEXT,
  LoginPsw   TEXT
) STRICT;
-- The device tree reads an area's cameras, a camera's channels and a
-- channel's map icon by these columns.
CREATE INDEX DevMng_AreaID ON DevMng (AreaID);

-- Channels of cameras. The schedule and the two alarm schemes are ids 1..10
-- of the XML stores, 0 for none; an insert that leaves them out gets 0.
CREATE TABLE ChannelMng (
  ChannelID       INTEGER PRIMARY KEY AUTOINCREMENT,
  DevID           INTEGER,
  ChNo            INTEGER,
  ChName          TEXT,
  ChType          INTEGER,
  ProtocolType    INTEGER,
  StreamType      INTEGER,
  RecScheduleID   INTEGER DEFAULT 0,
  TriggerID_md    INTEGER DEFAULT 0,
  TriggerID_input INTEGER DEFAULT 0
) STRICT;
CREATE INDEX ChannelMng_DevID ON ChannelMng (DevID);

-- Electronic maps. ParentMapID is -1 for a top-level map; DefaultMap is
-- "TRUE" for the one default map and "FALSE" for the others.
CREATE TABLE MapMng (
  MapID       INTEGER PRIMARY KEY AUTOINCREMENT,
  MapName     TEXT,
  ParentMapID INTEGER,
  MapPath     TEXT,
  DefaultMap  TEXT
) STRICT;

-- Channel icons on maps. TextRgb is the label colour as "#RRGGBB" text, or
-- empty.
CREATE TABLE MapIconMng (
  IconID    INTEGER PRIMARY KEY AUTOINCREMENT,
  MapID     INTEGER,
  PinX      INTEGER,
  PinY      INTEGER,
  ChannelID INTEGER,
  DevID     INTEGER,
  PinName   TEXT,
  IcoIndex  INTEGER,
  TextRgb   TEXT
) STRICT;
CREATE INDEX MapIconMng_ChannelID ON MapIconMng (ChannelID);

-- Operators. UserPsw holds the password digest (or, in files of earlier
-- installations, the plain password). The name test of a new operator
-- ignores letter case, as the original engine's text comparison did; the
-- sign-in compares names exactly in the program.
CREATE TABLE UserList (
  UserID    INTEGER PRIMARY KEY AUTOINCREMENT,
  UserName  TEXT COLLATE NOCASE,
  UserPsw   TEXT,
  UserRight INTEGER,
  UserLevel INTEGER
) STRICT;

-- Operation and system log.
CREATE TABLE Log (
  ID            INTEGER PRIMARY KEY AUTOINCREMENT,
  OperationTime TEXT,
  UserName      TEXT,
  LogType       INTEGER,
  LogSubType    INTEGER,
  DETAIL        TEXT,
  UserID        INTEGER
) STRICT;
CREATE INDEX Log_OperationTime ON Log (OperationTime);

-- Alarm events.
CREATE TABLE Alarm (
  ID        INTEGER PRIMARY KEY AUTOINCREMENT,
  AlarmTime TEXT,
  UserName  TEXT,
  AlarmType INTEGER,
  DETAIL    TEXT,
  UserID    INTEGER
) STRICT;
CREATE INDEX Alarm_AlarmTime ON Alarm (AlarmTime);
