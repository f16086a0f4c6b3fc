// The store: the catalogue in one answer, the user's packs and received gifts, sending a gift
// and buying. Purchases are the server's business: nothing is kept or unlocked here.
#include "server/social/store_commands.h"

#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "server/social/server_command.h"
#include "server/social/social_commands.h"

namespace tarnik::social {
namespace {

// Gives the catalogue reads one common shape: a GET without arguments whose answer is decoded by
// the codec passed in. Callers pass string literals, so the path view stays valid for as long as a
// row is kept.
RestRow list_row(std::string_view path, RecordCodec codec, Texts t) {
    return RestRow{.method = "GET",
                   .path = path,
                   .style = RequestStyle::status_check,
                   .result = ResultForm::typed_result,
                   .record = codec,
                   .texts = t};
}

// The row is built on the first call and then lives until the program ends. fetch_list holds it by
// reference across its suspension, so a row built on the caller's stack would need more care.
const RestRow& sticker_packs_row() {
    static const RestRow row = list_row("store/packs", record_list_codec<ServerStickerPack>(),
                                        texts("Get sticker packs error: ", "Get sticker packs failed: ",
                                              "Parse sticker packs: "));
    return row;
}

const RestRow& gifts_row() {
    static const RestRow row =
        list_row("store/gifts", record_list_codec<ServerGift>(),
                 texts("Get gifts error: ", "Get gifts failed: ", "Parse gifts: "));
    return row;
}

// Serves both get_my_sticker_packs and the server_get_my_stickers command, so a change of path or
// error text here reaches both.
const RestRow& my_sticker_packs_row() {
    static const RestRow row = list_row("store/my-packs", record_list_codec<ServerStickerPack>(),
                                        texts("Get my sticker packs error: ", "Get my sticker packs failed: ",
                                              "Parse my sticker packs: "));
    return row;
}

// R has to be the record type the row's codec was made for. Nothing ties the two together at
// compile time, so a wrong pair would only show when an answer is converted.
template <class R>
asio::awaitable<Result<std::vector<R>>> fetch_list(std::shared_ptr<ServerClient> client, const RestRow& row) {
    // The row holds the path without its prefix: "store/packs" is requested as
    // "/api/v1/store/packs".
    PreparedRequest request{"GET", "/api/v1/" + std::string(row.path), std::nullopt};
    auto normal = co_await exchange_normal(std::move(client), std::move(request), row);
    TARNIK_CO_TRY(normal);
    co_return records_from_normal_list<R>(*normal);
}

// Drops the failure text, so after this call a failed request and an empty catalogue look the
// same.
template <class R>
std::vector<R> or_empty(Result<std::vector<R>> r) {
    return r ? std::move(*r) : std::vector<R>{};
}

asio::awaitable<CommandResult> server_get_store(CommandContext ctx) {
    using namespace boost::asio::experimental::awaitable_operators;
    // A missing client is the one failure this command reports. Once there is a client, even three
    // failed requests produce an answer, with three empty lists.
    auto client = take_server_client(ctx.shared());
    if (!client) co_return fail(std::string(kNotConnectedToServer));
    // The three run at once in this task; a failing one neither cancels nor shortens the
    // others, and its failure only empties its own list.
    auto [packs, gifts, mine] =
        co_await (get_sticker_packs(client) && get_gifts(client) && get_my_sticker_packs(client));
    // The && operator yields its results in operand order. The packs and the user's own packs have
    // the same type, so swapping them here would still compile and show the wrong list.
    StoreData data{or_empty(std::move(packs)), or_empty(std::move(gifts)), or_empty(std::move(mine))};
    co_return data.to_json();
}

}  // namespace

asio::awaitable<Result<std::vector<ServerStickerPack>>> get_sticker_packs(std::shared_ptr<ServerClient> client) {
    co_return co_await fetch_list<ServerStickerPack>(std::move(client), sticker_packs_row());
}

asio::awaitable<Result<std::vector<ServerGift>>> get_gifts(std::shared_ptr<ServerClient> client) {
    co_return co_await fetch_list<ServerGift>(std::move(client), gifts_row());
}

asio::awaitable<Result<std::vector<ServerStickerPack>>> get_my_sticker_packs(std::shared_ptr<ServerClient> client) {
    co_return co_await fetch_list<ServerStickerPack>(std::move(client), my_sticker_packs_row());
}

// server_get_store needs its own coroutine because it merges three requests into one answer; the
// other commands are one request each and are described by rows.
void register_store_commands(CommandTable& table) {
    table.add(Command::coroutine("server_get_store", {}, server_get_store));
    table.add(rest_command({"server_get_my_stickers", {}, my_sticker_packs_row(), {}}));
    // No operation in this file fetches this list, so its row is built in place. Its records wrap
    // a gift with sender and message, unlike the plain gifts of the catalogue.
    table.add(rest_command({"server_get_my_gifts",
                            {},
                            list_row("store/my-gifts", record_list_codec<ServerUserGift>(),
                                     texts("Get my gifts error: ", "Get my gifts failed: ", "Parse my gifts: ")),
                            {}}));
    // The first name in each pair is the server's field and the second the command argument, so
    // giftId travels as gift_id. With no_result there is no record to decode and hence no parse
    // text.
    table.add(rest_command({"server_send_gift",
                            {{"giftId", ArgType::text}, {"toPk", ArgType::text}, {"message", ArgType::optional_text}},
                            RestRow{.method = "POST",
                                    .path = "store/gifts/send",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("gift_id", "giftId"), from_arg("message", "message"),
                                                    from_arg("to_pk", "toPk")},
                                    .style = RequestStyle::status_and_body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Send gift error ", "Send gift failed: ")},
                            {}}));
    // The path is "buy" itself, not below "store/". itemType is sent under the shorter name
    // "type": itemType "a" with itemId "7" gives type "a" and item_id "7". Both are text, so a
    // mix-up of the two would not be caught by their types.
    table.add(rest_command({"server_buy",
                            {{"itemType", ArgType::text}, {"itemId", ArgType::text}},
                            RestRow{.method = "POST",
                                    .path = "buy",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("item_id", "itemId"), from_arg("type", "itemType")},
                                    .style = RequestStyle::status_and_body_check,
                                    .result = ResultForm::typed_result,
                                    .record = record_codec<PaymentResult>(),
                                    .texts = texts("Buy error ", "Buy failed: ", "Parse payment result: ")},
                            {}}));
}

}  // namespace tarnik::social
