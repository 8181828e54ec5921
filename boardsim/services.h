// The resident services, one handler each, in one table keyed by number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "board.h"

namespace boardsim {

using ServiceArgs = std::array<std::uint32_t, 4>;
using ServiceHandler = std::uint32_t (*)(Board&, const ServiceArgs&);

struct Service {
    std::uint32_t number;
    std::string_view name;
    int arg_count;
    int text_arg;  // index of an argument that points to a NUL-terminated text, or -1
    ServiceHandler handler;
};

// Virtual time that every service call takes, besides its own waiting.
inline constexpr Micros SERVICE_CALL_TIME = 2;

// Every service number is below this.
inline constexpr std::size_t SERVICE_NUMBERS = 1024;

const std::array<Service, 42>& service_table();
// The service of a number, or nullptr for a number the board does not offer.
const Service* find_service(std::uint32_t number);

}  // namespace boardsim
