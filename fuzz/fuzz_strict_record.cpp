// Socket frames and server records through the strict record reader. The first input byte
// picks a record type, the rest is the text. Reading must never crash; a record that reads
// must read the same from its parsed value, its normal form must read back unchanged, and a
// typed record must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/strict_json.h"
#include "server/records/channel_records.h"
#include "server/records/records.h"
#include "server/records/store_records.h"
#include "server/records/user_records.h"

namespace {

namespace strict = tarnik::strict;
using strict::FieldDesc;
using strict::Kind;
using strict::RecordDesc;

void check(bool ok) {
    if (!ok) std::abort();
}

// Every kind the reader knows, required and optional, with a record and a list nested.
const RecordDesc& every_kind() {
    static const RecordDesc inner{"Inner", {{"n", Kind::Int32}, {"t", Kind::Text, true}}};
    static const RecordDesc outer{"Every",
                                  {{"text", Kind::Text},
                                   {"i64", Kind::Int64, true},
                                   {"i32", Kind::Int32, true},
                                   {"u8", Kind::UInt8, true},
                                   {"f64", Kind::Float64, true},
                                   {"flag", Kind::Bool, true},
                                   {"value", Kind::Value, true},
                                   {"inner", Kind::Record, true, &inner},
                                   {"list", Kind::List, true, &inner}}};
    return outer;
}

// The properties every descriptor must have, on the text and on its parsed value.
void read_normal(std::string_view text, const RecordDesc& desc) {
    auto parsed = strict::parse_value(text);
    auto normal = strict::read_record(text, desc);
    if (normal) {
        check(normal->is_object());
        check(normal->size() == desc.fields.size());
        // A text that reads parses, and its value reads to the same record.
        check(parsed.has_value());
        auto from_value = strict::read_record_value(*parsed, desc);
        check(from_value && *from_value == *normal);
        // The normal form is a record in its own right and reads back as itself.
        auto again = strict::read_record(normal->dump(), desc);
        check(again && *again == *normal);
    }
    if (auto list = strict::read_record_list(text, desc)) {
        check(list->is_array());
        check(parsed.has_value());
        auto from_value = strict::read_record_list_value(*parsed, desc);
        check(from_value && *from_value == *list);
    }
}

template <class R>
void read_typed(std::string_view text) {
    read_normal(text, R::descriptor());
    auto record = tarnik::read_server_record<R>(text);
    if (!record) return;
    const auto json = record->to_json();
    auto again = tarnik::read_server_record<R>(tarnik::write_server_record(*record));
    check(again && again->to_json() == json);
}

// WsEnvelope is only read, so its check is the normal form's.
void read_frame(std::string_view text) {
    read_normal(text, tarnik::WsEnvelope::descriptor());
    auto frame = tarnik::read_server_record<tarnik::WsEnvelope>(text);
    if (frame) (void)tarnik::write_json_text(nlohmann::ordered_json(frame->payload));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
        case 0:
            read_frame(text);
            break;
        case 1:
            read_normal(text, every_kind());
            break;
        case 2:
            read_typed<tarnik::ServerUser>(text);
            break;
        case 3:
            read_typed<tarnik::ServerContactRequest>(text);
            break;
        case 4:
            read_typed<tarnik::Channel>(text);
            break;
        case 5:
            read_typed<tarnik::ServerStickerPack>(text);
            break;
        case 6:
            read_typed<tarnik::ServerUserGift>(text);
            break;
        case 7:
            read_typed<tarnik::PaymentResult>(text);
            break;
    }
    return 0;
}
