/*
 * Converts between template file bytes and a TemplateFile in two sections: first each template's
 * id and components, then, after the file header, the template names and comments. The reader
 * takes its fields through ByteReader and returns Corruption at the first one that fails, which
 * drops the half-built file. The writer checks limits as it goes and collects its output in a
 * ByteWriter. Nothing in the second section names a template, so both sides must walk templates()
 * in the same order to match texts to ids.
 */
#include "prompts/template_file.h"

#include <cstring>
#include <string>
#include <string_view>

namespace qx::plan {
namespace {

// Reads little-endian fields from a bounded buffer; never past its end.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    // On failure neither *v nor the position changes.
    bool ReadI32(int32_t* v) {
        if (remaining() < 4) return false;
        const uint8_t* p = data_.data() + pos_;
        // Each byte is widened to uint32_t first; left as a promoted int, a byte of 0x80 or more
        // shifted by 24 would reach the sign bit. The bytes 01 00 02 00 give 0x00020001 on a host
        // of either byte order.
        uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        *v = static_cast<int32_t>(u);
        pos_ += 4;
        return true;
    }
    bool ReadU8(uint8_t* v) {
        if (remaining() < 1) return false;
        *v = data_[pos_++];
        return true;
    }
    bool ReadBytes(std::size_t n, std::span<const uint8_t>* out) {
        // Comparing n with what is left, instead of pos_ + n with the size, cannot wrap for a huge
        // n. The span handed out points into the input, so it lives only as long as those bytes.
        if (remaining() < n) return false;
        *out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    // Each read checks before it advances, so pos_ never passes the size and this subtraction
    // cannot wrap.
    std::size_t remaining() const { return data_.size() - pos_; }

  private:
    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
};

// The upper value of a packed word, sign kept; the lower as 0..65535.
int32_t Upper(int32_t word) {
    // The signed shift copies the sign down: for the word 0xFFFC0002 this gives -4, while Lower
    // gives 2.
    return word >> 16;
}
int32_t Lower(int32_t word) {
    return static_cast<int32_t>(static_cast<uint32_t>(word) & 0xFFFFu);
}

Status Truncated(const char* field) {
    return Status::Corruption(std::string("file ends inside ") + field);
}

Status ReadI32(ByteReader& in, const char* field, int32_t* v) {
    return in.ReadI32(v) ? Status::Ok() : Truncated(field);
}

// A string is its length (text + 1), the text and a zero. A C reader keeps the
// text up to the first zero, and so do we.
Status ReadString(ByteReader& in, const char* field, std::size_t max_chars, std::string* out) {
    int32_t length = 0;
    if (Status s = ReadI32(in, field, &length); !s.ok()) return s;
    // This must come before the cast below, which would turn a negative length into a huge one. It
    // also guarantees at least one byte for bytes.back().
    if (length < 1) return Status::Corruption(std::string(field) + ": length below 1");
    // The extra 1 is the terminating zero: a template name of 64 characters is stored with length
    // 65.
    if (static_cast<std::size_t>(length) > max_chars + 1) {
        return Status::Corruption(std::string(field) + ": longer than its field");
    }
    std::span<const uint8_t> bytes;
    if (!in.ReadBytes(static_cast<std::size_t>(length), &bytes)) return Truncated(field);
    if (bytes.back() != 0) return Status::Corruption(std::string(field) + ": no terminating zero");
    const char* text = reinterpret_cast<const char*>(bytes.data());
    // Only the text kept is cut short; the reader has already moved past all "length" bytes, so
    // the next field starts at the right place.
    out->assign(text, ::strnlen(text, bytes.size()));
    return Status::Ok();
}

class ByteWriter {
  public:
    void PutI32(int32_t v) { PutU32(static_cast<uint32_t>(v)); }
    void PutU32(uint32_t u) {
        for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
    }
    void PutU8(uint8_t v) { bytes_.push_back(v); }
    void PutBytes(const uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    void PutString(std::string_view s) {
        PutI32(static_cast<int32_t>(s.size() + 1));
        PutBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        PutU8(0);
    }
    // Leaves the writer without its bytes, so it is the last call made on it.
    std::vector<uint8_t> Take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

uint32_t Pack(int32_t upper, int32_t lower) {
    // The mask stops a negative lower value from overwriting the upper half: Pack(1, -1) gives
    // 0x0001FFFF.
    return static_cast<uint32_t>(upper) << 16 | (static_cast<uint32_t>(lower) & 0xFFFFu);
}

// A text fits its field when it has no zero inside (which would cut it on
// reading) and is not longer than the field.
bool FitsField(std::string_view s, std::size_t max_chars) {
    return s.size() <= max_chars && s.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::unique_ptr<TemplateFile>> ReadTemplateFile(std::span<const uint8_t> bytes) {
    ByteReader in(bytes);
    auto file = std::make_unique<TemplateFile>();

    int32_t file_word = 0;
    if (Status s = ReadI32(in, "file word", &file_word); !s.ok()) return s;
    // The upper half, where the writer puts the file's id, is not carried over into the result.
    const int32_t template_count = Lower(file_word);
    for (int32_t t = 0; t < template_count; ++t) {
        int32_t template_word = 0;
        if (Status s = ReadI32(in, "template word", &template_word); !s.ok()) return s;
        const int32_t component_count = Lower(template_word);
        // Eight bytes per component: refuse a count the data cannot hold before
        // making any of them.
        if (in.remaining() / 8 < static_cast<std::size_t>(component_count))
            return Truncated("component records");
        // Id 0 stands for "the next id above every id seen": with 32767 seen
        // there is none left, and the file could never be saved again.
        if (Upper(template_word) == 0 && file->last_id() >= kMaxTemplateId)
            return Status::Corruption("template id 0 after id 32767: no id left to give it");
        auto tmpl = std::make_unique<Template>();
        // The id has to be set before the template is added, because the file orders its templates
        // by id and tells duplicates by it.
        tmpl->set_id(Upper(template_word));
        for (int32_t c = 0; c < component_count; ++c) {
            int32_t word = 0, value = 0;
            if (Status s = ReadI32(in, "component word", &word); !s.ok()) return s;
            if (Status s = ReadI32(in, "component value", &value); !s.ok()) return s;
            // Lower yields 0..65535, and going through uint16_t to int16_t brings the sign back:
            // 0xFFFF becomes subtype -1.
            tmpl->add(std::make_unique<Component>(static_cast<int8_t>(Upper(word)),
                                                  static_cast<int16_t>(static_cast<uint16_t>(Lower(word))),
                                                  value));
        }
        // A template whose id is already held is not kept, so the file may end up with fewer
        // templates than template_count.
        file->add(std::move(tmpl));
    }

    auto header = std::make_unique<TemplateFileHeader>();
    int32_t product_length = 0;
    if (Status s = ReadI32(in, "product data length", &product_length); !s.ok()) return s;
    // Both bounds must hold before the memcpy below, which copies into the header's own buffer.
    if (product_length < 0 || static_cast<std::size_t>(product_length) > kMaxProductDataBytes) {
        return Status::Corruption("product data length outside 0 to 512");
    }
    std::span<const uint8_t> product;
    if (!in.ReadBytes(static_cast<std::size_t>(product_length), &product)) return Truncated("product data");
    std::memcpy(header->product_data.data(), product.data(), product.size());
    header->product_length = product_length;
    if (Status s = ReadI32(in, "version", &header->version); !s.ok()) return s;
    if (Status s = ReadI32(in, "language", &header->language); !s.ok()) return s;
    uint8_t patched = 0;
    if (!in.ReadU8(&patched)) return Truncated("patched flag");
    header->patched = patched;
    if (Status s = ReadString(in, "file name", kMaxStoredFileNameChars, &header->name); !s.ok()) return s;
    file->set_header(std::move(header));

    // Loops over the templates kept, not over template_count: two records with id 4 leave one
    // template, and one name and comment are read for it. The texts are handed out in id order,
    // whatever the order of the records.
    for (const auto& tmpl : file->templates()) {
        std::string name, comment;
        if (Status s = ReadString(in, "template name", kMaxTemplateNameChars, &name); !s.ok()) return s;
        if (Status s = ReadString(in, "template comment", kMaxCommentChars, &comment); !s.ok()) return s;
        // A comment that really was a single hyphen is stored the same way as an empty one, so it
        // also reads back empty.
        if (comment == kEmptyCommentMark) comment.clear();
        tmpl->template_header().set_name(name);
        tmpl->template_header().set_comment(comment);
    }
    // Bytes after the last field are not looked at and do not make the read fail.
    return file;
}

Result<std::vector<uint8_t>> WriteTemplateFile(const TemplateFile& file) {
    const TemplateFileHeader& h = file.file_header();
    // Pack keeps only 16 bits of a count, so 65536 would be stored as 0.
    if (file.count() > kMaxTemplatesPerFile) return Status::InvalidArgument("too many templates");
    if (h.product_length < 0 || static_cast<std::size_t>(h.product_length) > kMaxProductDataBytes) {
        return Status::InvalidArgument("product data length outside 0 to 512");
    }
    if (!FitsField(h.name, kMaxStoredFileNameChars)) return Status::InvalidArgument("file name does not fit");

    ByteWriter out;
    out.PutU32(Pack(file.id(), file.count()));
    for (const auto& tmpl : file.templates()) {
        // Beyond this range the sign would change on reading: 32768 would come back as -32768.
        if (tmpl->id() < kMinTemplateId || tmpl->id() > kMaxTemplateId) {
            return Status::InvalidArgument("template id outside 16 bits");
        }
        if (tmpl->count() > kMaxComponentsPerTemplate) return Status::InvalidArgument("too many components");
        const TemplateHeader& th = tmpl->template_header();
        if (!FitsField(th.name(), kMaxTemplateNameChars) || !FitsField(th.comment(), kMaxCommentChars)) {
            return Status::InvalidArgument("template text does not fit");
        }
        out.PutU32(Pack(tmpl->id(), tmpl->count()));
        for (const auto& c : tmpl->components()) {
            // Type -56 with subtype -25536 becomes 0xFFC89C40; the sign-extended type fills the
            // upper half, and Upper restores it.
            out.PutU32(Pack(c->type(), static_cast<uint16_t>(c->subtype())));
            out.PutI32(c->value());
        }
    }
    out.PutI32(h.product_length);
    // The length check at the top keeps this copy inside product_data.
    out.PutBytes(h.product_data.data(), static_cast<std::size_t>(h.product_length));
    out.PutI32(h.version);
    out.PutI32(h.language);
    out.PutU8(static_cast<uint8_t>(h.patched));
    out.PutString(h.name);
    for (const auto& tmpl : file.templates()) {
        const TemplateHeader& th = tmpl->template_header();
        out.PutString(th.name());
        out.PutString(th.comment().empty() ? std::string_view(kEmptyCommentMark) : th.comment());
    }
    return out.Take();
}

}  // namespace qx::plan
