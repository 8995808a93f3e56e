// The search result of CQXDirLocal::Search: the entries the back end sent, in
// the order it sent them, as it built them, with views over entries,
// attributes and values. Each view is part of its owner; the entry at an index
// is found through a vector kept beside the list, so an index loop stays linear.
//
// Thread-safety: one thread at a time. Ownership: the result owns its entries
// (entry_destroy when it is deleted).
#pragma once

#include <vector>

#include "directory/local/qxdirlocal.h"
#include "directory/protocol/records/entry.h"

class clLocalSearchAttr final : public CQXDirLocal::CSearchAttr {
  public:
    void Point(SdAttribute* attr);
    char* GetType() override;
    int GetValueCount() override;
    char* GetValue(int index) override;
    char* GetFirstValue() override;
    char* GetNextValue() override;

  private:
    SdAttribute* attr_ = nullptr;
    SdValueNode* cursor_ = nullptr;
};

class clLocalSearchEntry final : public CQXDirLocal::CSearchEntry {
  public:
    void Point(SdEntry* entry);
    char* GetDN() override;
    int GetAttrCount() override;
    CQXDirLocal::CSearchAttr* GetAttr(int index) override;
    CQXDirLocal::CSearchAttr* GetFirstAttr() override;
    CQXDirLocal::CSearchAttr* GetNextAttr() override;
    // A view: deleting it leaves the entry to its result.
    ~clLocalSearchEntry() override = default;

  private:
    CQXDirLocal::CSearchAttr* Show(SdAttribute* attr);
    SdEntry* entry_ = nullptr;
    SdAttribute* cursor_ = nullptr;
    clLocalSearchAttr attr_view_;
};

class clLocalSearchResult final : public CQXDirLocal::CSearchResult {
  public:
    clLocalSearchResult() = default;
    ~clLocalSearchResult() override;
    clLocalSearchResult(const clLocalSearchResult&) = delete;
    clLocalSearchResult& operator=(const clLocalSearchResult&) = delete;

    // Takes "entry": marks it kept, so that its holder leaves it, and appends it.
    void Add(SdEntry* entry);

    int GetEntryCount() override;
    CQXDirLocal::CSearchEntry* GetEntry(int index) override;
    CQXDirLocal::CSearchEntry* GetFirstEntry() override;
    CQXDirLocal::CSearchEntry* GetNextEntry() override;

  private:
    struct Node {
        SdEntry* entry;
        Node* next;
    };
    CQXDirLocal::CSearchEntry* Show(Node* node);
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* cursor_ = nullptr;
    int count_ = 0;
    std::vector<Node*> index_;
    clLocalSearchEntry entry_view_;
};
