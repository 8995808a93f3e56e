// Collects this server's GR settings from the directory server that the root's
// client settings name and prints them: "rc=STATUS", then one "NAME<TAB>VALUE"
// line per setting. For the end-to-end test of the collection.
#include <cstdio>

#include "messaging/transfer/gr/qxmta_gr_compare.h"
#include "platform/text/text.h"

int main() {
    // The library's default client is the directory client on the root's settings.
    _QXmta_UserAttributes record;
    QXmta_tStatus rc = QXmta_CollectLocalServerSettings(&record);
    std::printf("rc=%u\n", rc);
    std::printf("name=%s entry=%u count=%u\n", qx::text::ToUtf8(record.szObjectClass).c_str(),
                record.ulEntryNum, record.ulAttribQuantity);
    for (std::size_t i = 0; i < record.attribNames.size(); ++i)
        std::printf("%s\t%s\n", qx::text::ToUtf8(record.attribNames[i]).c_str(),
                    i < record.attribValues.size() ? qx::text::ToUtf8(record.attribValues[i]).c_str() : "");
    return rc == 0 ? 0 : 1;
}
