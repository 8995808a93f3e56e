// clBeiFilter: the holder through which the back end walks a search filter
// tree (records/filter.h) and builds filters of its own. Copying a holder
// copies the node pointer only.
//
// Thread-safety: one thread. Ownership: a holder borrows its node; only
// Destroy frees a node (with its subtree), and Create makes one that the
// caller must Destroy or link into a tree that is destroyed.
#pragma once

#include "directory/protocol/records/filter.h"

class clBeiFilter {
  public:
    explicit clBeiFilter(SdFilter* node = nullptr) : node_(node) {}
    clBeiFilter(const clBeiFilter& other) = default;
    clBeiFilter& operator=(const clBeiFilter& other) = default;

    void Copy(const clBeiFilter& other) { node_ = other.node_; }
    SdFilter* GetNode() const { return node_; }

    // Holds a new zeroed node with "choice" (one of the kFilter* tags).
    void Create(ber_tag_t choice);
    // Frees the held node and its subtree (not its siblings); holds none.
    void Destroy();
    // A copy of "type" becomes the type of the held node: the present type,
    // the assertion type or the substrings type, by the node's choice. A node
    // of another choice is left alone. REQUIRES: a node is held.
    void SetType(const char* type);

    // Accessors of the held node; each none (0) when no node is held or the
    // node's choice has no such part.
    ber_tag_t GetChoice() const { return node_ ? node_->choice : 0; }
    const char* GetPresentType() const;
    const char* GetAvaType() const;
    const berval* GetAvaValue() const;
    const char* GetSubType() const;
    const char* GetSubInitial() const;
    const char* GetSubFinal() const;
    char** GetSubAny() const;

    // The other holder's node becomes the first child of this and, or or not
    // node. The second form returns that child holder. REQUIRES: a node held.
    void SetFirstChild(const clBeiFilter& child);
    clBeiFilter SetFirstChild2(const clBeiFilter& child);
    // Sets or clears the next sibling of the held node. REQUIRES: a node held.
    void SetNext(const clBeiFilter& next);
    void ClearNext();

    // Moves to the first child of the held and, or, not node (none for other
    // choices). Return false when no child results.
    bool ToAndChild() { return ToChild(kFilterAnd); }
    bool ToOrChild() { return ToChild(kFilterOr); }
    bool ToNotChild() { return ToChild(kFilterNot); }

    // With a node held, moves to its next sibling; with none, takes "start"'s
    // node. Returns false when none results.
    bool Next(const clBeiFilter& start);

  private:
    bool ToChild(ber_tag_t choice);
    bool IsAva() const;

    SdFilter* node_;
};
