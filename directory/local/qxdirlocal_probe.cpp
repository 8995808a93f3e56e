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
//   parallel N                  the script up to a line "end" on N threads at once,
//                               each with an object of its own and "%t" in the
//                               script replaced by its number; then each thread's
//                               output after a line "thread K"
//   serial N                    the same, the N runs one after another
//
// Each operation prints "rc=CODE" and, when the result carries them,
// "matched=..." and "text=..."; a search prints its entries before that as
// "dn: ..." and "type: value" lines. Exit status 0, 2 for a bad script.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directory/local/qxdirlocal.h"

namespace {

using Mod = CQXDirLocal::LDAPMod;

void PrintResult(std::ostream& out, CQXDirLocal& d, int rc) {
    char* matched = nullptr;
    char* text = nullptr;
    int code = d.Get_Error_Detail(&matched, &text);
    out << "rc=" << rc << "\n";
    if (rc != -1) {
        if (code != rc) out << "detail=" << code << "\n";
        if (matched && *matched) out << "matched=" << matched << "\n";
        if (text && *text) out << "text=" << text << "\n";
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

int Run(std::ostream& out, CQXDirLocal& d, const std::string& cmd, const std::vector<std::string>& block) {
    std::vector<std::string> w = Words(cmd);
    if (w.empty()) return 0;
    if (w[0] == "bind" && w.size() == 3) {
        std::string pw;
        bool none = w[2] == "-";
        if (!none) {
            std::ifstream f(w[2]);
            std::getline(f, pw);
        }
        PrintResult(out, d, d.Bind(w[1].c_str(), 128, none ? nullptr : pw.c_str(), nullptr, nullptr));
    } else if (w[0] == "search" && w.size() >= 4) {
        std::vector<char*> attrs;
        for (std::size_t i = 4; i < w.size(); ++i) attrs.push_back(w[i].data());
        attrs.push_back(nullptr);
        CQXDirLocal::CSearchResult* res = nullptr;
        int rc = d.Search(w[1].c_str(), std::stoi(w[2]), 0, w[3].c_str(), attrs.data(), 0, nullptr, nullptr,
                          0, 0, &res);
        if (res) {
            for (auto* e = res->GetFirstEntry(); e; e = res->GetNextEntry()) {
                out << "dn: " << e->GetDN() << "\n";
                for (auto* a = e->GetFirstAttr(); a; a = e->GetNextAttr())
                    for (char* v = a->GetFirstValue(); v; v = a->GetNextValue())
                        out << a->GetType() << ": " << v << "\n";
            }
            delete res;
        }
        PrintResult(out, d, rc);
    } else if (w[0] == "add" && w.size() == 2) {
        ModSet set;
        for (const std::string& line : block) {
            std::string type, value;
            if (!SplitValue(line, &type, &value)) return 2;
            if (set.types.empty() || set.types.back() != type) set.Start(0, type);
            set.Value(value);
        }
        PrintResult(out, d, d.Add(w[1].c_str(), set.Finish(), nullptr, nullptr, 0));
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
        PrintResult(out, d, d.Modify(w[1].c_str(), set.Finish(), nullptr, nullptr, 0));
    } else if (w[0] == "delete" && w.size() == 2) {
        PrintResult(out, d, d.Delete(w[1].c_str(), nullptr, nullptr, 0));
    } else {
        return 2;
    }
    out.flush();
    return 0;
}

std::string Substitute(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs the script of "in" on "d". Returns 0, or 2 for a bad command.
int Interpret(std::istream& in, CQXDirLocal& d, std::ostream& out);

// The body up to "end" on "n" objects, at once or one after another.
int Several(std::istream& in, int n, bool parallel, std::ostream& out) {
    std::string body, line;
    while (std::getline(in, line) && line != "end") body += line + "\n";
    std::vector<std::ostringstream> outs(static_cast<std::size_t>(n));
    std::vector<int> codes(static_cast<std::size_t>(n), 0);
    auto one = [&](int t) {
        CQXDirLocal d;
        std::istringstream script(Substitute(body, "%t", std::to_string(t)));
        codes[static_cast<std::size_t>(t)] = Interpret(script, d, outs[static_cast<std::size_t>(t)]);
    };
    if (parallel) {
        std::vector<std::thread> threads;
        for (int t = 0; t < n; ++t) threads.emplace_back(one, t);
        for (auto& th : threads) th.join();
    } else {
        for (int t = 0; t < n; ++t) one(t);
    }
    for (int t = 0; t < n; ++t) {
        out << "thread " << t << "\n" << outs[static_cast<std::size_t>(t)].str();
        if (codes[static_cast<std::size_t>(t)] != 0) return codes[static_cast<std::size_t>(t)];
    }
    out.flush();
    return 0;
}

int Interpret(std::istream& in, CQXDirLocal& d, std::ostream& out) {
    std::string line;
    int repeat = 1;
    while (std::getline(in, line)) {
        std::vector<std::string> w = Words(line);
        if (w.empty() || line[0] == '#') continue;
        if (w[0] == "repeat" && w.size() == 2) {
            repeat = std::stoi(w[1]);
            continue;
        }
        if ((w[0] == "parallel" || w[0] == "serial") && w.size() == 2) {
            if (int rc = Several(in, std::stoi(w[1]), w[0] == "parallel", out)) return rc;
            continue;
        }
        std::vector<std::string> block;
        if (w[0] == "add" || w[0] == "modify") {
            std::string more;
            while (std::getline(in, more) && !more.empty()) block.push_back(more);
        }
        for (int i = 0; i < repeat; ++i)
            if (Run(out, d, line, block) != 0) {
                std::cerr << "qxdirlocal_probe: bad command: " << line << "\n";
                return 2;
            }
        repeat = 1;
    }
    return 0;
}

}  // namespace

int main() {
    CQXDirLocal d;
    return Interpret(std::cin, d, std::cout);
}
