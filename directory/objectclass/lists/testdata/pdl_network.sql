-- The network the personal-list view is shown over. The seeded users' own
-- location 1 dials ESN and CDP numbers (plan 3) with ESN access code 6; the
-- super administrator's location 2 keeps plan 0.
UPDATE QXMsgServer SET FQDN = 'mail.example.org' WHERE ServerID = 2;
UPDATE QXCustProf SET ntwrkbdcstnum = '77' WHERE CustID = 1;
UPDATE QXMsgLocation SET ESN_AccessCode1 = '6', DialPlan = 3 WHERE Location = 1;
UPDATE QXCOS SET BroadcastCap = 2 WHERE CosID = 1;
INSERT INTO QXCOS (CosID, CustID, CosName, BroadcastCap) VALUES (10, 1, 'Local broadcasts', 1),
  (11, 1, 'No broadcasts', 0);

-- Locations of every plan: 10 ESN, 11 CDP, 12 both, 13 none, 14 mailboxes that
-- are not its numbers, 15 a plan outside 0 to 3; 20 to 22 hold no users and
-- are reached through their codes; 23 has codes but no location row.
INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (10, 1, 'Esn Town'), (11, 1, 'Cdp City'),
  (12, 1, 'Both Burg'), (13, 1, 'Plain Place'), (14, 1, 'Nomatch'), (15, 1, 'Odd Plan'), (20, 1, 'Esn Codes'),
  (21, 1, 'Cdp Codes'), (22, 1, 'Prefix Codes'), (23, 1, 'Nowhere');
INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, MailboxesMatchDNs, ESNMailAddress, CDPMailAddress,
                           MbxPfxMailAddress, LocationName) VALUES
  (10, 3, 1, 1, '710', '', '810', 'Esn Town'),
  (11, 3, 2, 1, '', '511', '811', 'Cdp City'),
  (12, 3, 3, 1, '712', '512', '812', 'Both Burg'),
  (13, 3, 0, 1, '', '', '813', 'Plain Place'),
  (14, 3, 2, 0, '', '514', '814', 'Nomatch'),
  (15, 3, 7, 1, '715', '515', '815', 'Odd Plan'),
  (20, 3, 1, 1, '720', '', '820', 'Esn Codes'),
  (21, 3, 2, 1, '', '521', '821', 'Cdp Codes'),
  (22, 3, 0, 1, '', '', '822', 'Prefix Codes');

-- Codes with and without overlap: 6123 shares its last two digits with the mailbox.
INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (10, 2, '710', 0), (20, 2, '720', 0),
  (21, 1, '6123', 2), (22, 4, '822', 0), (23, 4, '823', 0);

-- Directory entries of every kind. The network addresses are set after the
-- insert, which computes them from the codes.
INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName, FirstName, CosID, MailboxID,
                        SMTPMailAddress, CallBackDN) VALUES
  (X'A0000000000000000000000000002001', 1, 1, '2001', 8, 'Smith', 'Ann', 1, 2001, 'ann@example.org', NULL),
  (X'A0000000000000000000000000003001', 1, 12, '3001', 16, 'Remote', 'Rita', 1, 3001, NULL, NULL),
  (X'A0000000000000000000000000003002', 1, 11, '3002', 32, 'Far', 'Fred', 1, 3002, NULL, NULL),
  (X'A0000000000000000000000000003003', 1, 10, '3003', 16, 'Esn', 'Eve', 1, 3003, NULL, NULL),
  (X'A0000000000000000000000000003004', 1, 14, '3004', 16, 'Prefix', 'Pat', 1, 3004, NULL, NULL),
  (X'A0000000000000000000000000003005', 1, 15, '3005', 16, 'Odd', 'Otto', 1, 3005, NULL, NULL),
  (X'A0000000000000000000000000004001', 1, 1, NULL, 64, 'Voice', 'Vic', 1, 4001, NULL, '5550100'),
  (X'A0000000000000000000000000005001', 1, 1, '5001', 256, 'Team', '', 1, 5001, 'team@example.org', NULL),
  (X'A0000000000000000000000000006001', 1, 1, '6001', 40, 'Partner', 'Gus', 1, 6001, 'gr@example.org', NULL),
  (X'A0000000000000000000000000001100', 1, 1, '1100', 8, 'Low', 'Lou', 10, 1100, 'lou@example.org', NULL),
  (X'A0000000000000000000000000001200', 1, 1, '1200', 8, 'None', 'Nat', 11, 1200, 'nat@example.org', NULL);
UPDATE QXMBoxUser SET ESNMailAddress = '7123001', CDPMailAddress = '5123001', MbxPfxMailAddress = '8123001'
  WHERE MailboxNum = '3001';
UPDATE QXMBoxUser SET ESNMailAddress = '', CDPMailAddress = '5113002', MbxPfxMailAddress = '8113002'
  WHERE MailboxNum = '3002';
UPDATE QXMBoxUser SET ESNMailAddress = '7103003', CDPMailAddress = '', MbxPfxMailAddress = '8103003'
  WHERE MailboxNum = '3003';
UPDATE QXMBoxUser SET ESNMailAddress = '', CDPMailAddress = '5143004', MbxPfxMailAddress = '8143004'
  WHERE MailboxNum = '3004';
UPDATE QXMBoxUser SET ESNMailAddress = '7153005', CDPMailAddress = '5153005', MbxPfxMailAddress = '8153005'
  WHERE MailboxNum = '3005';
UPDATE QXMBoxUser SET ESNMailAddress = '7015001', CDPMailAddress = '5015001', MbxPfxMailAddress = '8015001'
  WHERE MailboxNum = '5001';
UPDATE QXMBoxUser SET SMTPMailAddress = 'reserved@example.org' WHERE UserID = X'B4D59D58C67847C1B98634F6C81500D9';
