// The change collector, its category table and the delivery of a change.
#include "directory/backend/notify/change_collector.h"

#include <map>
#include <mutex>
#include <new>

#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

// A function-local static is constructed on first use, so it does not depend on initialization
// order across translation units.
std::map<int, int>& CategoryTable() {
    static std::map<int, int> table;
    return table;
}
std::once_flag g_table_once;

// Each pair is a class index and its category. Both columns are free of duplicates; emplace would
// keep the first row of a repeated index and drop the later one.
constexpr std::pair<int, int> kCategoryRows[] = {
    {23, 1},   {26, 2},   {83, 3},  {66, 4},   {68, 5},   {73, 6},   {67, 7},   {94, 8},  {29, 9},  {51, 10},
    {28, 11},  {77, 12},  {76, 13}, {78, 14},  {31, 15},  {1, 16},   {5, 17},   {93, 18}, {98, 19}, {126, 20},
    {116, 21}, {108, 22}, {30, 23}, {128, 24}, {130, 25}, {129, 26}, {131, 27}, {74, 28}};

}  // namespace

// Must have run before the first collector is constructed. CategoryOf reads the table without a
// lock, which works because nothing changes it after this one fill.
void CQXAdmJourNotify::BuildCategoryMap() {
    std::call_once(g_table_once, [] {
        for (const auto& [index, category] : kCategoryRows) CategoryTable().emplace(index, category);
    });
}

// Returns 0 for an index without a row, and ConsumersOf gives category 0 no consumers. Before
// BuildCategoryMap has run, that is the answer for all indexes.
int CQXAdmJourNotify::CategoryOf(int class_index) {
    const auto& t = CategoryTable();
    auto it = t.find(class_index);
    return it == t.end() ? 0 : it->second;
}

// Decides from category and operation who hears of a change. Category 20, for example, goes to the
// journal, ns and reporter, and category 7 to the journal, mta, sm and reporter.
ConsumerFlags ConsumersOf(int c, int operation) {
    ConsumerFlags f;
    if (c == 0) return f;
    // Only category 19 depends on the operation: its delete is not journaled but still goes to
    // mta.
    f.journal = (c >= 1 && c <= 17) || (c == 19 && operation != kOpDelete) || c == 20 || c == 21;
    f.ns = c == 1 || c == 2 || c == 3 || c == 20;
    f.mta = c == 1 || (c >= 3 && c <= 9) || c == 15 || c == 19 || c == 22 || c == 23 || c == 24 || c == 28;
    f.sm = c == 7 || c == 10;
    f.imap = c == 1;
    f.reporter = c == 1 || c == 2 || c == 5 || c == 7 || c == 17 || c == 18 || c == 20;
    // The journal is left out of this flag because it is delivered apart from the five notifiers
    // and is not retried.
    f.any = f.ns || f.mta || f.sm || f.imap || f.reporter;
    return f;
}

CQXAdmJourNotify::CQXAdmJourNotify(int operation, int class_index, const NotifyUserProxy* proxy,
                                   int internal_request, MtaDirectory* directory)
    : operation_(operation),
      class_index_(class_index),
      proxy_(proxy),
      internal_request_(internal_request),
      directory_(directory) {
    // The category must be known before the flags are worked out from it.
    category_ = CategoryOf(class_index_);
    flags_ = ConsumersOf(category_, operation_);
}

CQXAdmJourNotify::~CQXAdmJourNotify() = default;

// Builds one object per wanted consumer. The maps are borrowed: request is read again in Notify
// and must live until then. On success the caller gets a pointer to this object's own list of
// names, valid only as long as the collector; on kOutOfMemory that pointer is not set.
int CQXAdmJourNotify::Set(NotifyAttributes* request, const NotifyAttributes* naming,
                          const NotifyAttributes* stored, std::vector<std::string>** names) {
    request_ = request;
    naming_ = naming;
    stored_ = stored;
    static const MemoryAttributes kEmptyMap;
    // The base-class reference gives both arms of the conditionals below the same type, so they
    // yield a reference and copy nothing.
    const NotifyAttributes& kEmpty = kEmptyMap;
    const NotifyAttributes& req = request ? *request : kEmpty;
    const NotifyAttributes& rdn = naming ? *naming : kEmpty;
    try {
        if (flags_.journal) {
            auto names_in = req.Names();
            // A request that carries nothing but this counter is not journaled; together with any
            // other attribute it is.
            if (names_in.size() == 1 && names_in[0] == "userrnretrycount") flags_.journal = false;
            if (auto app = req.First("qvmappid"); app && app->empty()) flags_.journal = false;
            // For category 1 an entrytype of 8192 suppresses the record, whether it is already
            // stored or arrives in the request.
            if (category_ == 1) {
                auto stored_type = stored ? stored->First("entrytype") : std::nullopt;
                if (stored_type && *stored_type == u"8192")
                    flags_.journal = false;
                else if (auto t = req.First("entrytype"); t && *t == u"8192")
                    flags_.journal = false;
            }
            // The journal is built even if its flag was just cleared, because its Set appends the
            // name attribute to names_. The cleared flag later keeps the record from being
            // completed and pegged.
            journal_ = std::make_unique<CQXBeAdminJournal>();
            journal_->Set(proxy_, category_, operation_, &names_);
        }
        if (flags_.ns) {
            ns_ = std::make_unique<CQXBeNotifyNS>();
            ns_->Set(operation_, category_, rdn, req);
        }
        if (flags_.mta) {
            mta_ = std::make_unique<CQXBeNotifyMTA>(directory_);
            // Unlike the others, mta gets the raw pointers and can tell a missing map from an
            // empty one.
            mta_->Set(operation_, category_, naming, request, stored, internal_request_);
        }
        if (flags_.sm) {
            sm_ = std::make_unique<CQXBeNotifySM>();
            sm_->Set(operation_, category_, rdn, req);
        }
        if (flags_.imap) {
            imap_ = std::make_unique<CQXBeNotifyIMAP>();
            imap_->Set(operation_, category_, rdn, req);
        }
        if (flags_.reporter) {
            reporter_ = std::make_unique<CQXBeNotifyReporter>();
            reporter_->Init(operation_, category_, rdn, req);
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    *names = &names_;
    return 0;
}

// Works only after Set has built the ns consumer; otherwise it returns kNullValue and drops the
// texts.
int CQXAdmJourNotify::SetNSTexts(std::u16string first, const std::u16string& second) {
    if (!ns_) return kNullValue;
    return ns_->SetTexts(std::move(first), second);
}

// Hands the consumers over to a pool job, which leaves this collector without them. A second call
// would submit a job with nothing to deliver.
void CQXAdmJourNotify::Notify(NotifierPool& pool) {
    if (!flags_.journal && !flags_.any) return;
    if (flags_.journal && journal_) {
        static const MemoryAttributes kEmptyMap;
        const NotifyAttributes& kEmpty = kEmptyMap;
        // This has to happen before the hand-over: it reads the borrowed request, which the
        // delivery never sees.
        journal_->CollectChanges(operation_, request_ ? *request_ : kEmpty);
    }
    ConsumerFlags f = flags_;
    // The flag can be set without an object, for instance when Set was not called.
    if (!journal_) f.journal = false;
    pool.Submit(std::make_unique<ChangeDelivery>(f, std::move(journal_), std::move(ns_), std::move(mta_),
                                                 std::move(sm_), std::move(imap_), std::move(reporter_)));
}

ChangeDelivery::ChangeDelivery(ConsumerFlags flags, std::unique_ptr<CQXBeAdminJournal> journal,
                               std::unique_ptr<CQXBeNotifyNS> ns, std::unique_ptr<CQXBeNotifyMTA> mta,
                               std::unique_ptr<CQXBeNotifySM> sm, std::unique_ptr<CQXBeNotifyIMAP> imap,
                               std::unique_ptr<CQXBeNotifyReporter> reporter)
    : flags_(flags),
      journal_(std::move(journal)),
      ns_(std::move(ns)),
      mta_(std::move(mta)),
      sm_(std::move(sm)),
      imap_(std::move(imap)),
      reporter_(std::move(reporter)) {
    // A consumer becomes pending only with both its flag and its object, so Run can call through
    // the pointer without testing it again.
    if (flags_.any) {
        pending_[0] = flags_.ns && ns_;
        pending_[1] = flags_.mta && mta_;
        pending_[2] = flags_.sm && sm_;
        pending_[3] = flags_.imap && imap_;
        pending_[4] = flags_.reporter && reporter_;
    }
}

int ChangeDelivery::pending() const {
    int n = 0;
    for (bool p : pending_) n += p;
    return n;
}

// Makes one attempt per call and returns the pause before the next call, or nothing when the job
// is done. With three attempts that all fail, the first three calls return the pause and the
// fourth only reports.
std::optional<std::chrono::milliseconds> ChangeDelivery::Run() {
    // The done mark keeps later attempts for the notifiers from pegging the same record again.
    if (flags_.journal && journal_ && !journal_done_) {
        journal_->ExecuteAdminJournaling();
        journal_done_ = true;
    }
    if (!flags_.any || pending() == 0) return std::nullopt;
    if (attempts_made_ < kNotifyAttempts) {
        ++attempts_made_;
        // The order of this table must match pending_ and last_, which share its index: 0 ns, 1
        // mta, 2 sm, 3 imap, 4 reporter.
        int (*const calls[5])(ChangeDelivery*) = {
            [](ChangeDelivery* d) { return d->ns_->Notify(); },
            [](ChangeDelivery* d) { return d->mta_->NotifyMTA(); },
            [](ChangeDelivery* d) { return d->sm_->Notify(); },
            [](ChangeDelivery* d) { return d->imap_->Notify(); },
            [](ChangeDelivery* d) { return d->reporter_->Notify(); },
        };
        for (int i = 0; i < 5; ++i) {
            // A consumer that has succeeded is skipped on later attempts, so it is not notified
            // twice because another one failed.
            if (!pending_[i]) continue;
            int rc = calls[i](this);
            if (rc == 0)
                pending_[i] = false;
            else
                last_[i] = static_cast<unsigned long>(rc);
        }
        // The pause follows every failed attempt, the third one too.
        if (pending() > 0) return kNotifyRetryPause;
        return std::nullopt;
    }
    // Reached once the attempts are used up; each consumer still pending is reported with the code
    // of its last failure.
    for (int i = 0; i < 5; ++i) {
        if (!pending_[i]) continue;
        switch (i) {
            case 0:
                tracerEventCode(0x10000, 19102, 36211, 0, "NotifServer %lu", last_[i]);
                break;
            case 1:
                tracerEventCode(0x10000, 19102, 36211, 0, "MTA %lu", last_[i]);
                break;
            case 2:
                tracerEventCode(0x10000, 19102, 36211, 0, "SM %lu", last_[i]);
                break;
            case 3:
                tracerEventCode(0x10000, 19102, 36211, 0, "IMAP %lu", last_[i]);
                break;
            default:
                tracerEventCode(0x10000, 19102, 36211, 0, "Reporter %lu", last_[i]);
                break;
        }
        pending_[i] = false;  // reported once; a kept job run again reports nothing more
    }
    return std::nullopt;
}

}  // namespace qx::notify
