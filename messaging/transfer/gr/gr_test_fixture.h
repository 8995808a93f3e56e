// The directory of the GR comparison tests: a local server (type 0, id 2) and
// its GR partner (type 5, id 7), two mailbox classes, the delivery profile, a
// location of each server, the security profile, three resource parameters,
// four switch channels, the languages and a restriction list. Test-only.
#pragma once

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/gr_settings.h"

namespace qx::transfer::gr::testing {

// Fills a fake directory with a small, fixed set of entries and provides the helpers that tests
// use to vary it. A test fills the directory first and then removes a class or changes a value,
// because both helpers work on the entries already present. The entries refer to each other by id,
// so changing an id on one side breaks the matching name lookup or server link on the other.
inline void FillSettingsDirectory(qx::transfer::testing::FakeDirectory* dir) {
    // The class name holds parentheses and an asterisk, which have a meaning in LDAP filters, and
    // the storage limit has two values. The sorting value 14 translates to "newest first".
    dir->Add({{u"objectclass", {u"CLASSOFSERVICE"}},
              {u"cosname", {u"Gold (A*)"}},
              {u"cosmsgarchivalcap", {u"0"}},
              {u"cosstoragelimit", {u"10", u"20"}},
              {u"cosmsgfiltertag", {u"14"}},
              {u"cosdnurpl", {u"3"}},
              {u"coslangforca", {u"1"}}});
    // Shares only the name attribute with the class above, so each class has settings the other
    // lacks. Interface 32 translates to "Quorvane Menu Interface Messaging".
    dir->Add({{u"objectclass", {u"CLASSOFSERVICE"}}, {u"cosname", {u"Basic"}}, {u"cosvmstyle", {u"32"}}});
    dir->Add({{u"objectclass", {u"NETWDELIVPROFILE"}},
              {u"netwdelivprofid", {u"1"}},
              {u"smtpinenabled", {u"1"}},
              {u"smtpoutenabled", {u"1"}},
              {u"amispfx", {u"8"}}});
    dir->Add({{u"objectclass", {u"NETWSRV"}},
              {u"netwsrvid", {u"2"}},
              {u"netwsrvtype", {u"0"}},
              {u"customerid", {u"1"}},
              {u"msgtransfer", {u"1"}},
              {u"netwbdcstsend", {u"1"}},
              {u"netwsrvfqdn", {u"local.example"}}});
    // Differs from the local server in "msgtransfer", and has "rcvmsgflag" but no "netwbdcstsend",
    // so both differing and one-sided settings occur.
    dir->Add({{u"objectclass", {u"NETWSRV"}},
              {u"netwsrvid", {u"7"}},
              {u"netwsrvtype", {u"5"}},
              {u"customerid", {u"1"}},
              {u"msgtransfer", {u"0"}},
              {u"rcvmsgflag", {u"1"}},
              {u"netwsrvfqdn", {u"partner.example"}}});
    // Tied to the local server by "netwsrvid" 2, as the next entry is to the partner by 7. Their
    // dialing plans translate to "ESN supported" and "CDP supported".
    dir->Add({{u"objectclass", {u"NETWLOCATION"}},
              {u"netwsrvid", {u"2"}},
              {u"smtpcode", {u"351"}},
              {u"dialplan", {u"1"}},
              {u"timezoneindex", {u"35"}}});
    dir->Add({{u"objectclass", {u"NETWLOCATION"}},
              {u"netwsrvid", {u"7"}},
              {u"smtpcode", {u"352"}},
              {u"dialplan", {u"2"}},
              {u"timezoneindex", {u"999"}}});
    dir->Add({{u"objectclass", {u"SECURITYPROF"}}, {u"dfltpsswdpfx", {u"12"}}, {u"minpsswdlen", {u"6"}}});
    // The ids 413, 414 and 412 have labels in DescribeSetting; its other two, 460 and 409, get no
    // entry here.
    dir->Add({{u"objectclass", {u"RESPARAMETER"}}, {u"paramid", {u"413"}}, {u"currentvalue", {u"24"}}});
    dir->Add({{u"objectclass", {u"RESPARAMETER"}}, {u"paramid", {u"414"}}, {u"currentvalue", {u"0"}}});
    dir->Add({{u"objectclass", {u"RESPARAMETER"}}, {u"paramid", {u"412"}}, {u"currentvalue", {u"2"}}});
    for (const char16_t* id : {u"1", u"2", u"3", u"4"})
        dir->Add({{u"objectclass", {u"ATSPTN"}}, {u"atsptnid", {id}}});
    // The values are ids that resolve through the two language entries below, to "English" and
    // "Deutsch".
    dir->Add(
        {{u"objectclass", {u"SYSCUSTPROF"}}, {u"primaryvoicelang", {u"1"}}, {u"secondaryvoicelang", {u"2"}}});
    dir->Add(
        {{u"objectclass", {u"LOCALLANGUAGE"}}, {u"locallangid", {u"1"}}, {u"locallangname", {u"English"}}});
    dir->Add(
        {{u"objectclass", {u"LOCALLANGUAGE"}}, {u"locallangid", {u"2"}}, {u"locallangname", {u"Deutsch"}}});
    // The target of "cosdnurpl" in the first class: its value 3 is shown as "Local calls".
    dir->Add(
        {{u"objectclass", {u"RESTRICTIONPERMISSION"}}, {u"rplid", {u"3"}}, {u"rplname", {u"Local calls"}}});
}

// Has the signature that SetSystemTimeForTesting expects, and makes "System Time" the same on
// every run.
inline std::int64_t FixedClock() {
    return 1700000000;
}

// Removes every entry of "object_class".
inline void RemoveClass(qx::transfer::testing::FakeDirectory* dir, const std::u16string& object_class) {
    // Compares the first object class only, with exact case; entries without one stay.
    std::erase_if(dir->entries, [&](const DirEntry& e) {
        const auto* v = e.Find(u"objectclass");
        return v != nullptr && !v->empty() && v->front() == object_class;
    });
}

// Sets "attribute" of the entries of "object_class" whose "key" is "value".
inline void SetValue(qx::transfer::testing::FakeDirectory* dir, const std::u16string& object_class,
                     const std::u16string& key, const std::u16string& value, const std::u16string& attribute,
                     const std::u16string& new_value) {
    for (DirEntry& e : dir->entries) {
        const auto* c = e.Find(u"objectclass");
        const auto* k = e.Find(key);
        if (c == nullptr || k == nullptr || c->front() != object_class || k->front() != value) continue;
        for (auto& [a, v] : e.attributes)
            if (a == attribute) {
                // Replaces the whole value list, so a setting with several values ends up with
                // one.
                v = {new_value};
                return;
            }
        // An attribute the entry lacks is added, so a test can also introduce a setting.
        e.attributes.push_back({attribute, {new_value}});
    }
}

}  // namespace qx::transfer::gr::testing
