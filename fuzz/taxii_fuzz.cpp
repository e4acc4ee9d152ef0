// TAXII input: objects query strings, request targets through the router,
// `next` tokens, indicator mapping of stored rows, raw stored objects and
// pulled pages. Queries read or throw our Error; everything else never fails.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "fuzz_support.h"
#include "ioc/curated.h"
#include "ioc/ioc.h"
#include "ioc/stix.h"
#include "taxii/json_scan.h"
#include "taxii/objects.h"
#include "taxii/server.h"
#include "taxii/stix_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace t = orvik::taxii;
    auto text = orvik::fuzz::as_text(data, size);
    try {
        auto query = t::parse_objects_query(text);
        auto limit = t::effective_limit(query);
        if (limit < 1 || limit > 5000) std::abort();
    } catch (const orvik::Error&) {}
    // The router: the database is an unnamed in-memory one, so the objects
    // endpoint finds no tables and answers with the empty envelope.
    static const t::TaxiiState state{"file::memory:", std::string("k"), "http://127.0.0.1:8080"};
    const t::RequestHeaders headers{{"Authorization", "Bearer k"}};
    for (const char* method : {"GET", "HEAD"}) {
        auto reply = t::route_taxii_request(state, method, text, headers);
        if (reply.status < 200 || reply.status > 599) std::abort();
    }
    // A `next` that is no page token of ours is refused, whatever it holds.
    const std::string next_target =
        "/taxii2/api/collections/orvik-public-iocs/objects?next=" + orvik::percent_encode(text);
    if (t::route_taxii_request(state, "GET", next_target, headers).status != 400) std::abort();
    auto [value, seen] = orvik::fuzz::split_two(text);
    const auto seen_at = orvik::parse_any_datetime(seen);
    for (auto type : orvik::ioc::IocType::all) {
        const orvik::ioc::CuratedIoc ioc{std::string(type), std::string(value), 3, 1, seen_at, seen_at};
        auto object = orvik::ioc::curated_indicator(ioc);
        // A CVE has no observation pattern, and a value that cannot stand in
        // its type's pattern makes none: those map to no indicator.
        if (!object) {
            if (type != orvik::ioc::IocType::cve && orvik::ioc::stix::fits_pattern(type, value)) std::abort();
            continue;
        }
        (void)object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The same IOC is the same object every time.
        if (*orvik::ioc::curated_indicator(ioc) != *object) std::abort();
    }
    if (orvik::ioc::curated_indicator({std::string(value), std::string(seen), 3, {}, {}, {}}) &&
        !orvik::ioc::is_ioc_type(value))
        std::abort();
    // A page read object by object: the scan accepts or refuses with our
    // Error, every element it hands out is one JSON value, and a value is
    // written as the JSON library writes the tree it reads of it.
    auto same_as_a_tree = [](const t::JsonValue& value) {
        const auto written = t::canonical_json(value, SIZE_MAX);
        const auto tree = nlohmann::json::parse(value.text(), nullptr, false);
        if (tree.is_discarded() != (written.fault != t::CanonicalJson::Fault::none)) std::abort();
        if (tree.is_discarded()) return;
        if (written.text != tree.dump()) std::abort();
        const auto stix = t::check_stix_object_text(value);
        if (stix.problem != t::stix_object_problem(nlohmann::ordered_json::parse(value.text()))) std::abort();
        if (!stix.problem && (stix.id != tree["id"] || stix.type != tree["type"])) std::abort();
        if (tree.is_string() && t::json_string_text(value) != tree.get<std::string>()) std::abort();
    };
    try {
        const auto scan = t::scan_json(text);
        same_as_a_tree(scan.root());
        t::JsonMembers members(scan.root());
        while (auto member = members.next()) {
            (void)t::json_string_text(member->key);
            t::JsonElements elements(member->value);
            while (auto element = elements.next()) {
                if (t::scan_json(element->text()).invalid_strings() == 0) same_as_a_tree(*element);
            }
        }
    } catch (const orvik::Error&) {}
    if (auto raw = t::parse_raw_stix_row(text))
        (void)raw->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
