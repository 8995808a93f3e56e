// Template object model: the composite in which a template file, its templates
// and their components are kept, and the visitor through which the patch step
// and run-time resolution walk it.
//
//   TemplateFile (SetElement)  header TemplateFileHeader, templates by ascending id
//     Template (VectorElement) header TemplateHeader, components by 1-based index
//       Component              type, subtype, value
//
// Thread-safety: none; a file is used by one thread at a time (the registries
// and the run-time lock decide who).
// Ownership: every node owns its header and its children; deleting a node
// deletes everything below it. add() takes ownership of the node it is given.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qx::plan {

inline constexpr std::size_t kMaxProductDataBytes = 512;  // the header's fixed product data field

class Visitor;
class Component;
class TemplateFileHeader;
template <class H>
class VectorElement;
template <class H, class Order>
class SetElement;
struct cmpr;

using Template = VectorElement<TemplateFileHeader>;
using TemplateFile = SetElement<TemplateFileHeader, cmpr>;

// The base node. Its own operations return 0 or null and change nothing.
class Unit {
  public:
    explicit Unit(int32_t id = 0) : id_(id) {}
    virtual ~Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    virtual int accept(Visitor& v);
    // Takes ownership of "node"; a node the receiver cannot hold is deleted.
    virtual int add(std::unique_ptr<Unit> node);
    virtual int remove(int key);
    virtual Unit* find(int key);
    virtual int count() const;

    int32_t id() const { return id_; }
    void set_id(int32_t id) { id_ = id; }

  private:
    int32_t id_;
};

class Segment : public Unit {
  public:
    int8_t type() const { return type_; }
    int16_t subtype() const { return subtype_; }
    void set_type(int8_t type) { type_ = type; }
    void set_subtype(int16_t subtype) { subtype_ = subtype; }

  private:
    int8_t type_ = 0;
    int16_t subtype_ = 0;
};

// Component types that this library acts on; other types are kept and saved.
inline constexpr int8_t kFixedPrompt = 0;     // value: a prompt id
inline constexpr int8_t kSpokenVariable = 1;  // value: 1-based variable number

class Component : public Segment {
  public:
    Component() = default;
    Component(int8_t type, int16_t subtype, int32_t value) : value_(value) {
        set_type(type);
        set_subtype(subtype);
    }
    int accept(Visitor& v) override;
    int32_t value() const { return value_; }
    void set_value(int32_t value) { value_ = value; }

  private:
    int32_t value_ = 0;
};

class Header {
  public:
    virtual ~Header() = default;
};

class TemplateFileHeader : public Header {
  public:
    std::string name;  // the path the file was opened or loaded under
    int32_t language = 0;
    int32_t version = 0;
    std::map<int32_t, int32_t> prompt_map;  // patch step only; never stored
    uint32_t patched = 0;                   // 1 once patched
    int32_t product_length = 0;             // 0..kMaxProductDataBytes, valid bytes below
    std::array<uint8_t, kMaxProductDataBytes> product_data{};
};

// A template's name and comment; neither is ever absent (unset is empty).
class TemplateHeader : public Header {
  public:
    const std::string& name() const { return name_; }
    const std::string& comment() const { return comment_; }
    void set_name(std::string_view name) { name_ = name; }
    void set_comment(std::string_view comment) { comment_ = comment; }

  private:
    std::string name_;
    std::string comment_;
};

class Element : public Unit {
  public:
    Header* header() const { return header_.get(); }

  protected:
    void set_base_header(std::unique_ptr<Header> h) { header_ = std::move(h); }

  private:
    std::unique_ptr<Header> header_;
};

// Orders nodes by id, ascending; also finds them by an id alone.
struct cmpr {
    using is_transparent = void;
    static int32_t Key(int32_t id) { return id; }
    static int32_t Key(const Unit& u) { return u.id(); }
    template <class T>
    static int32_t Key(const std::unique_ptr<T>& p) {
        return p->id();
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return Key(a) < Key(b);
    }
};

// One template: its components in order, addressed by 1-based index.
template <class H>
class VectorElement : public Element {
  public:
    VectorElement() { set_header(std::make_unique<TemplateHeader>()); }

    TemplateHeader& template_header() const { return *static_cast<TemplateHeader*>(header()); }
    void set_header(std::unique_ptr<TemplateHeader> h) { set_base_header(std::move(h)); }

    int accept(Visitor& v) override;

    // Appends "node" when it is a Component; returns the new count.
    int add(std::unique_ptr<Unit> node) override {
        if (auto* c = dynamic_cast<Component*>(node.get())) {
            node.release();
            components_.emplace_back(c);
        }
        return count();
    }
    // Deletes the component at 1-based "key" when in range; returns the count.
    int remove(int key) override {
        if (key >= 1 && key <= count()) components_.erase(components_.begin() + (key - 1));
        return count();
    }
    // Returns the component at 1-based "key", or null when out of range.
    Component* find(int key) override {
        return key >= 1 && key <= count() ? components_[static_cast<std::size_t>(key - 1)].get() : nullptr;
    }
    int count() const override { return static_cast<int>(components_.size()); }

    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  private:
    std::vector<std::unique_ptr<Component>> components_;
};

// One template file: its templates by ascending id, at most one per id.
template <class H, class Order>
class SetElement : public Element {
  public:
    using TemplateSet = std::set<std::unique_ptr<VectorElement<H>>, Order>;

    SetElement() { set_header(std::make_unique<H>()); }

    H& file_header() const { return *static_cast<H*>(header()); }
    void set_header(std::unique_ptr<H> h) { set_base_header(std::move(h)); }

    int accept(Visitor& v) override;

    // Gives a template of id 0 the next id above every id seen, and inserts it
    // unless its id is taken (then it is deleted). Returns last id: for a
    // template that came with id 0, its new id.
    int add(std::unique_ptr<Unit> node) override {
        auto* t = dynamic_cast<VectorElement<H>*>(node.get());
        if (t == nullptr) return last_id_;
        node.release();
        std::unique_ptr<VectorElement<H>> owned(t);
        if (t->id() > last_id_) last_id_ = t->id();
        if (t->id() == 0) t->set_id(++last_id_);
        templates_.insert(std::move(owned));
        return last_id_;
    }
    // Deletes the template with id "key" if present; returns the count. Never
    // lowers last id.
    int remove(int key) override {
        if (auto it = templates_.find(key); it != templates_.end()) templates_.erase(it);
        return count();
    }
    VectorElement<H>* find(int key) override {
        auto it = templates_.find(key);
        return it == templates_.end() ? nullptr : it->get();
    }
    int count() const override { return static_cast<int>(templates_.size()); }

    const TemplateSet& templates() const { return templates_; }
    int32_t last_id() const { return last_id_; }

  private:
    TemplateSet templates_;
    int32_t last_id_ = 0;
};

// The abstract visitor; 0 from a visit means go on.
class Visitor {
  public:
    virtual ~Visitor() = default;
    virtual int visitComponent(Component& c) = 0;
    virtual int visitVectorElement(Template& t) = 0;
    virtual int visitSetElement(TemplateFile& f) = 0;

  protected:
    // The template walk every visitor of this library shares: accept on each
    // component in index order; returns the first non-zero result, else 0.
    int AcceptComponents(Template& t);
};

template <class H>
int VectorElement<H>::accept(Visitor& v) {
    return v.visitVectorElement(*this);
}

template <class H, class Order>
int SetElement<H, Order>::accept(Visitor& v) {
    return v.visitSetElement(*this);
}

}  // namespace qx::plan
