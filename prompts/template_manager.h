// Registries of template files under integer handles: one for the files open
// for editing (ordered by namecompare), one for the run-time cache (ordered by
// appnamecompare). Each keeps at most one file per name and counts its own
// handles from 1; a handle is never reused while the library stays loaded.
//
// Thread-safety: none inside; the editing calls run on one thread at a time and
// the run-time cache is used under the run-time lock.
// Ownership: a registry owns the files it holds and deletes them on erase,
// clear and its own destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string_view>

#include "prompts/template_model.h"

namespace qx::plan {

// Orders template files by their header names, byte for byte.
struct FileNameOrder {
    using is_transparent = void;
    template <class F>
    static std::string_view Key(const std::unique_ptr<F>& f) {
        return f->file_header().name;
    }
    static std::string_view Key(std::string_view name) { return name; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return Key(a) < Key(b);
    }
};
struct namecompare : FileNameOrder {};
struct appnamecompare : FileNameOrder {};

template <class F, class Order>
class Manager {
  public:
    Manager() = default;
    virtual ~Manager() = default;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // The one registry of this kind in the process; it lives until the library
    // is unloaded.
    static Manager& instance() {
        static Manager registry;
        return registry;
    }

    // Takes "file", gives it the next handle as its id and returns the handle.
    // Returns 0 and leaves "file" with the caller when a file of the same name
    // is held already (the handle counter does not move).
    int insert(std::unique_ptr<F>& file) {
        if (files_.find(std::string_view(file->file_header().name)) != files_.end()) return 0;
        file->set_id(++counter_);
        files_.insert(std::move(file));
        return counter_;
    }

    // Returns the file with this handle, or null.
    F* lookup(int handle) const {
        for (const auto& f : files_) {
            if (f->id() == handle) return f.get();
        }
        return nullptr;
    }

    // Deletes the file with this handle; returns false when there is none.
    bool erase(int handle) {
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            if ((*it)->id() == handle) {
                files_.erase(it);
                return true;
            }
        }
        return false;
    }

    // Returns the file whose header name equals "key"'s, or null.
    F* findByName(const F& key) const { return findByName(key.file_header().name); }
    F* findByName(std::string_view name) const {
        auto it = files_.find(name);
        return it == files_.end() ? nullptr : it->get();
    }

    void clear() { files_.clear(); }
    std::size_t size() const { return files_.size(); }

  private:
    std::set<std::unique_ptr<F>, Order> files_;
    int32_t counter_ = 0;
};

using EditRegistry = Manager<TemplateFile, namecompare>;
using RuntimeCache = Manager<TemplateFile, appnamecompare>;

}  // namespace qx::plan
