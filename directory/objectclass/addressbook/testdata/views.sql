-- Address-book views: locations of every dialing plan, requestors of every kind,
-- users of every type, shared lists and personal lists, on a root from init-root.
-- The domain name of the local server.
UPDATE QXMsgServer SET FQDN = 'ab.example.org' WHERE ServerID = 2;
UPDATE QXCustProf SET ntwrkbdcstnum = 'NB' WHERE CustID = 1;

-- Locations. 1 and 2 are seeded on the local server 2; 3 to 5 are on a remote
-- server 3, 6 on the local one. Plans: 0 none, 1 ESN, 2 CDP, 3 both.
INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (3, 1, 'East'), (4, 1, 'West'), (5, 1, 'North'),
  (6, 1, 'South');
UPDATE QXMsgLocation SET DialPlan = 1, ESN_AccessCode1 = '6', ESNMailAddress = '601', CDPMailAddress = '701',
  MbxPfxMailAddress = '801' WHERE Location = 1;
UPDATE QXMsgLocation SET DialPlan = 3, ESN_AccessCode1 = '7', ESNMailAddress = '602', CDPMailAddress = '702',
  MbxPfxMailAddress = '802' WHERE Location = 2;
INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, ESNMailAddress, DialPlan, CDPMailAddress,
                           LocationName, MailboxesMatchDNs, MbxPfxMailAddress)
  VALUES (3, 3, '', '603', 2, '703', 'East', 1, '803'),
         (4, 3, '', '604', 0, '704', 'West', 1, '804'),
         (5, 3, '', '605', 3, '705', 'North', 0, '805'),
         (6, 2, '', '606', 1, '706', 'South', 1, '806');

-- Classes of service: SDL addressing and the broadcast capability.
INSERT INTO QXCOS (CosID, CustID, CosName, StorageLimit, SDLAddressEnabled, BroadcastCap)
  VALUES (10, 1, 'AB all', 1000, 1, 2), (11, 1, 'AB local', 1000, 1, 1), (12, 1, 'AB none', 1000, 0, 0);

-- Requestors (passwords set by the test) and listed users. Mailbox ids are the mailbox numbers.
-- 2006 below is the server's own administrator (mailbox id 0), in place of init-root's.
DELETE FROM QXMBoxUser WHERE MailboxID = 0;
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, MailboxID, UserType, CosID, IsAdministrator,
                        FirstName, LastName, SMTPMailAddress, CallBackDN, UserInitials, Usertitle,
                        UserDepartment, EntryComment, NotInAB)
  VALUES
  -- plain user at location 1 (plan 1), SDL addressing, capability 2
  (X'000000000000000000000000000A2001', 1, 1, '2001', 2001, 8, 10, 0, 'John', 'Smith', 'jsmith', '5552001',
   'JS', 'Engineer', 'Research', 'first user', 0),
  -- location 2 (plan 3), capability 1
  (X'000000000000000000000000000A2002', 1, 2, '2002', 2002, 8, 11, 0, 'Amy', 'Baker', 'amy', '5552002',
   '', '', '', '', 0),
  -- location 1, no SDL addressing, capability 0
  (X'000000000000000000000000000A2003', 1, 1, '2003', 2003, 2048, 12, 0, 'Nora', 'Cole', 'nora', '5552003',
   '', '', '', '', 0),
  -- GR partner user, capability 2
  (X'000000000000000000000000000A2004', 1, 1, '2004', 2004, 40, 10, 0, 'Gus', 'Partner', 'gr', '', '', '', '',
   '', 0),
  -- administrator with a mailbox but neither SDL addressing nor broadcast
  (X'000000000000000000000000000A2005', 1, 1, '2005', 2005, 8, 12, 1, 'Ada', 'Admin', 'ada', '', '', '', '',
   '', 1),
  -- administrator without a mailbox, capability 1
  (X'000000000000000000000000000A2006', 1, 1, '2006', 0, 8, 11, 1, 'Root', 'Server', 'root', '', '', '', '',
   '', 1),
  -- plain user at location 3 (plan 2), capability 2
  (X'000000000000000000000000000A2007', 1, 3, '2007', 2007, 8, 10, 0, 'Eli', 'East', 'eli', '', '', '', '',
   '', 0),
  -- a bound user without a user row is made by deleting this one after its login
  (X'000000000000000000000000000A2008', 1, 1, '2008', 2008, 8, 10, 0, 'Gone', 'Ghost', 'ghost', '', '', '', '',
   '', 1),
  -- remote users, voice-addressed user, hidden user
  (X'000000000000000000000000000A3001', 1, 3, '3001', 3001, 16, 1, 0, 'Rita', 'Remote', '', '5553001', '', '', '',
   '', 0),
  (X'000000000000000000000000000A3002', 1, 4, '3002', 3002, 32, 1, 0, 'Walt', 'West', '', '', '', '', '', '', 0),
  (X'000000000000000000000000000A3003', 1, 5, '3003', 3003, 16, 1, 0, 'Nina', 'North', '', '', '', '', '', '', 0),
  (X'000000000000000000000000000A3004', 1, 1, '123', 3004, 64, 1, 0, 'Vic', 'Voice', '', '', '', '', '', '', 0),
  (X'000000000000000000000000000A3005', 1, 1, '3005', 3005, 8, 1, 0, 'Hal', 'Hidden', 'hal', '', '', '', '', '', 1);
-- The network addresses of the remote users (the insert trigger derives others from the codes).
UPDATE QXMBoxUser SET ESNMailAddress = 'E3001', CDPMailAddress = 'C3001', MbxPfxMailAddress = 'M3001'
  WHERE MailboxNum = '3001';
UPDATE QXMBoxUser SET ESNMailAddress = 'E3002', CDPMailAddress = 'C3002', MbxPfxMailAddress = 'M3002'
  WHERE MailboxNum = '3002';
UPDATE QXMBoxUser SET ESNMailAddress = 'E3003', CDPMailAddress = 'C3003', MbxPfxMailAddress = 'M3003'
  WHERE MailboxNum = '3003';

-- Shared lists: rows of type 256.
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, MailboxID, UserType, CosID, EntryName,
                        EntryComment, SMTPMailAddress, NotInAB)
  VALUES (X'000000000000000000000000000A4001', 1, 1, '4001', 4001, 256, 1, 'Sales', 'the sales team', 'sales', 0),
         (X'000000000000000000000000000A4002', 1, 1, '4002', 4002, 256, 1, 'Board', 'the board', 'board', 0);

-- Personal lists of 2001 (list 2 sorts first by name) and one of 2002.
INSERT INTO QXPdl (UserID, PDLNumber, PDLTextName) VALUES (X'000000000000000000000000000A2001', 1, 'Zeta'),
  (X'000000000000000000000000000A2001', 2, 'Alpha'), (X'000000000000000000000000000A2001', 3, 'Mid'),
  (X'000000000000000000000000000A2002', 1, 'Other');

-- A requestor whose location has no row in the location table (plan 0).
INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (7, 1, 'Nowhere');
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, MailboxID, UserType, CosID, FirstName, LastName,
                        SMTPMailAddress, NotInAB)
  VALUES (X'000000000000000000000000000A2009', 1, 7, '2009', 2009, 8, 10, 'Pat', 'Plainzero', 'pat', 0);
