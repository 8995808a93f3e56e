// qxdirlocal_probe: drives one CQXDirLocal object of libqxdirlocal.so from a
// script on standard input, for the end-to-end tests. One command a line:
//
//   bind DN PASSWORD-FILE       (PASSWORD-FILE "-": no password)
//   search BASE SCOPE FILTER [ATTR ...]
//   add DN                      then "type: value" lines up to an empty line
//   modify DN                   then "add|delete|replace: type" and "type: value"
//                               lines, "-" between modifications, up to an empty line
//   delete DN
//   repeat N                    the next command N times (its block repeated)
//
// Each operation prints "rc=CODE" and, when the result carries them,
// "matched=..." and "text=..."; a search prints its entries before that as
// "dn: ..." and "type: value" lines. Exit status 0, 2 for a bad script.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "directory/local/qxdirlocal.h"

namespace {

using Mod = CQXDirLocal::LDAPMod;

void PrintResult(CQXDirLocal& d, int rc) {
    char* matched = nullptr;
    char* text = nullptr;
    int code = d.Get_Error_Detail(&matched, &text);
    std::cout << "rc=" << rc << "\n";
    if (rc != -1) {
        if (code != rc) std::cout << "detail=" << code << "\n";
        if (matched && *matched) std::cout << "matched=" << matched << "\n";
        if (text && *text) std::cout << "text=" << text << "\n";
    }
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The modifications of a block of "type: value" lines (add) or of change
// lines (modify). The records point into "keep".
struct ModSet {
    std::vector<Mod> mods;
    std::vector<std::vector<char*>> values;
    std::vector<std::string> types;
    std::vector<std::vector<std::string>> texts;
    std::vector<Mod*> pointers;

    void Start(int op, const std::string& type) {
        mods.push_back(Mod{op, nullptr, {nullptr}});
        types.push_back(type);
        texts.emplace_back();
    }
    void Value(const std::string& v) { texts.back().push_back(v); }
    Mod** Finish() {
        values.resize(mods.size());
        for (std::size_t i = 0; i < mods.size(); ++i) {
            for (std::string& t : texts[i]) values[i].push_back(t.data());
            values[i].push_back(nullptr);
            mods[i].mod_type = types[i].data();
            mods[i].mod_vals.modv_strvals = values[i].data();
            pointers.push_back(&mods[i]);
        }
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

bool SplitValue(const std::string& line, std::string* type, std::string* value) {
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    *type = line.substr(0, colon);
    *value = line.substr(colon + 2);
    return true;
}

int Run(CQXDirLocal& d, const std::string& cmd, const std::vector<std::string>& block) {
    std::vector<std::string> w = Words(cmd);
    if (w.empty()) return 0;
    if (w[0] == "bind" && w.size() == 3) {
        std::string pw;
        bool none = w[2] == "-";
        if (!none) {
            std::ifstream f(w[2]);
            std::getline(f, pw);
        }
        PrintResult(d, d.Bind(w[1].c_str(), 128, none ? nullptr : pw.c_str(), nullptr, nullptr));
    } else if (w[0] == "search" && w.size() >= 4) {
        std::vector<char*> attrs;
        for (std::size_t i = 4; i < w.size(); ++i) attrs.push_back(w[i].data());
        attrs.push_back(nullptr);
        CQXDirLocal::CSearchResult* res = nullptr;
        int rc = d.Search(w[1].c_str(), std::stoi(w[2]), 0, w[3].c_str(), attrs.data(), 0, nullptr, nullptr,
                          0, 0, &res);
        if (res) {
            for (auto* e = res->GetFirstEntry(); e; e = res->GetNextEntry()) {
                std::cout << "dn: " << e->GetDN() << "\n";
                for (auto* a = e->GetFirstAttr(); a; a = e->GetNextAttr())
                    for (char* v = a->GetFirstValue(); v; v = a->GetNextValue())
                        std::cout << a->GetType() << ": " << v << "\n";
            }
            delete res;
        }
        PrintResult(d, rc);
    } else if (w[0] == "add" && w.size() == 2) {
        ModSet set;
        for (const std::string& line : block) {
            std::string type, value;
            if (!SplitValue(line, &type, &value)) return 2;
            if (set.types.empty() || set.types.back() != type) set.Start(0, type);
            set.Value(value);
        }
        PrintResult(d, d.Add(w[1].c_str(), set.Finish(), nullptr, nullptr, 0));
    } else if (w[0] == "modify" && w.size() == 2) {
        ModSet set;
        bool open = false;
        for (const std::string& line : block) {
            std::string type, value;
            if (line == "-") {
                open = false;
                continue;
            }
            if (!SplitValue(line, &type, &value)) return 2;
            if (!open) {
                int op = type == "add" ? 0 : type == "delete" ? 1 : type == "replace" ? 2 : -1;
                if (op < 0) return 2;
                set.Start(op, value);
                open = true;
            } else {
                set.Value(value);
            }
        }
        PrintResult(d, d.Modify(w[1].c_str(), set.Finish(), nullptr, nullptr, 0));
    } else if (w[0] == "delete" && w.size() == 2) {
        PrintResult(d, d.Delete(w[1].c_str(), nullptr, nullptr, 0));
    } else {
        return 2;
    }
    std::cout.flush();
    return 0;
}

}  // namespace

int main() {
    CQXDirLocal d;
    std::string line;
    int repeat = 1;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> w = Words(line);
        if (w.empty() || line[0] == '#') continue;
        if (w[0] == "repeat" && w.size() == 2) {
            repeat = std::stoi(w[1]);
            continue;
        }
        std::vector<std::string> block;
        if (w[0] == "add" || w[0] == "modify") {
            std::string more;
            while (std::getline(std::cin, more) && !more.empty()) block.push_back(more);
        }
        for (int i = 0; i < repeat; ++i)
            if (Run(d, line, block) != 0) {
                std::cerr << "qxdirlocal_probe: bad command: " << line << "\n";
                return 2;
            }
        repeat = 1;
    }
    return 0;
}
