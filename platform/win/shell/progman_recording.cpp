// The recording fake of the program-group service.
#include <algorithm>

#include "platform/text/text.h"
#include "platform/win/shell/progman.h"

namespace qx::win::shell {

class RecordingConversation : public ProgmanConversation {
  public:
    explicit RecordingConversation(RecordingProgman* owner) : owner_(owner) {}
    bool Execute(std::u16string_view command) override { return owner_->Run(command); }
    std::optional<std::string> Request(std::u16string_view item) override {
        if (owner_->no_group_data || !text::EqualsNoCase(item, u"Groups")) return std::nullopt;
        if (!owner_->groups_answer_override.empty()) return owner_->groups_answer_override;
        std::string out;
        for (const auto& g : owner_->groups) out += text::ToUtf8(g) + "\r\n";
        return out;
    }

  private:
    RecordingProgman* owner_;
};

std::unique_ptr<ProgmanConversation> RecordingProgman::Connect(std::u16string_view service,
                                                               std::u16string_view topic) {
    ++connects;
    if (refuse_connect || service != u"PROGMAN" || topic != u"PROGMAN") return nullptr;
    return std::make_unique<RecordingConversation>(this);
}

bool RecordingProgman::Run(std::u16string_view command) {
    commands.emplace_back(command);
    if (fail_command > 0 && --fail_command == 0) return false;
    std::u16string name;
    std::vector<std::u16string> fields;
    if (!ParseProgmanCommand(command, &name, &fields) || fields.empty()) return false;
    auto known = std::find_if(groups.begin(), groups.end(),
                              [&](const std::u16string& g) { return text::EqualsNoCase(g, fields[0]); });
    if (name == u"CreateGroup") {
        if (known == groups.end()) groups.push_back(fields[0]);
    } else if (name == u"DeleteGroup") {
        if (known == groups.end()) return false;
        groups.erase(known);
    }
    return true;
}

}  // namespace qx::win::shell
