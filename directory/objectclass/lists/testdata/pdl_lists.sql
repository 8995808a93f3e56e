-- Personal lists of the seeded user (mailbox 1000 at location 1); "~" stands
-- for the carriage return between members.
INSERT INTO QXPdl (UserID, PDLNumber, PDLTextName, PDLAddressList, NumberOfMembers)
SELECT u.UserID, l.n, l.name, replace(l.members, '~', char(13)), l.count
  FROM QXMBoxUser u,
       (SELECT 1 AS n, 'Every kind' AS name,
               'm2001@1|sSmith~m3001@12~i5550100@1~i5550199@1~x5550123|p1~a12@345|s~ejoe@example.com|p1~' ||
               'b9998@1~z9996@1~n@2~o@11~o@99~m2345@21~m4345@21~m5555@20~m3002@11~m1234@23~c5001@1~' ||
               'c9999@1~q12@1~m3004@14~m3005@15~m2222@22' AS members, 23 AS count
        UNION ALL SELECT 2, 'Gap', 'x111~q1@1~x222~x333', 4
        UNION ALL SELECT 3, 'Empty', '', 0
        UNION ALL SELECT 4, 'Trailing', 'x111~', 1
        UNION ALL SELECT 5, 'Three', 'x1~x2~x3', 3
        UNION ALL SELECT 6, 'Damaged', 'm''; DROP TABLE QXPdl;--@1~m%@1~m2001@1'' OR ''1''=''1~m2001@1 OR 1=1~' ||
                                     'x' || printf('%.300c', '9') || '~x9', 6
        UNION ALL SELECT 7, 'Hole', 'x1~~x2', 3
        UNION ALL SELECT 8, 'Dialled', 'm3001@12~m3004@14', 2) l
 WHERE u.MailboxNum = '1000' AND u.LocationID = 1;
