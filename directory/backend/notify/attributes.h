// The view of an operation's attribute maps that the change collector and the
// notifiers read: attributes by name (lower-case 8-bit names), each with at
// least one wide value, walked in the map's key order. The object-class
// handlers' attribute maps implement it; MemoryAttributes is a plain form for
// the bind's own notification and for tests.
//
// Thread-safety: none; a map belongs to the operation's thread. Ownership: the
// notifiers borrow maps only while Set runs and copy what they keep.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::notify {

using Values = std::vector<std::u16string>;

class NotifyAttributes {
  public:
    virtual ~NotifyAttributes() = default;
    // Returns the values of "name" (never empty), or null when the map lacks it.
    virtual const Values* Find(std::string_view name) const = 0;
    // The names in the map's key order.
    virtual std::vector<std::string> Names() const = 0;
    // True when the schema map gives "name" a constraint (a separately stored,
    // multi-valued attribute): such attributes are compared and sent value by value.
    virtual bool HasConstraint(std::string_view name) const = 0;
    // The values of "name" become "values" (REQUIRES: present, values not empty).
    virtual void SetValues(std::string_view name, const Values& values) = 0;

    std::size_t Count() const { return Names().size(); }
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    // The first value, or none when the attribute is absent.
    std::optional<std::u16string> First(std::string_view name) const;
    // The first value as a decimal integer; 0 when absent or not a number.
    long Int(std::string_view name) const;
};

// Attributes in a std::map (key order = name order, as the handlers' maps).
class MemoryAttributes : public NotifyAttributes {
  public:
    MemoryAttributes() = default;
    // Adds or replaces "name" with "values" (an empty list becomes one empty value).
    MemoryAttributes& Put(std::string_view name, Values values);
    MemoryAttributes& Put(std::string_view name, std::u16string_view value) {
        return Put(name, Values{std::u16string(value)});
    }
    // Marks "name" as having a schema constraint.
    MemoryAttributes& Constrained(std::string_view name);

    const Values* Find(std::string_view name) const override;
    std::vector<std::string> Names() const override;
    bool HasConstraint(std::string_view name) const override;
    void SetValues(std::string_view name, const Values& values) override;

  private:
    std::map<std::string, Values, std::less<>> attrs_;
    std::map<std::string, bool, std::less<>> constrained_;
};

}  // namespace qx::notify
