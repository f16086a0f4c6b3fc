// The JSON form the interface receives of each row record, from its column list.
#include "storage/records.h"

#include "storage/record_columns.h"

namespace tarnik {

using nlohmann::ordered_json;
using storage_detail::write_json;

ordered_json to_json(const DbChat& c) { return write_json(c); }
ordered_json to_json(const DbContact& c) { return write_json(c); }
ordered_json to_json(const DbMessage& m) { return write_json(m); }
ordered_json to_json(const OutboxItem& o) { return write_json(o); }
ordered_json to_json(const GroupMember& g) { return write_json(g); }
ordered_json to_json(const SearchResult& s) { return write_json(s); }
ordered_json to_json(const ContactRequest& r) { return write_json(r); }
ordered_json to_json(const MessageReaction& r) { return write_json(r); }

}  // namespace tarnik
