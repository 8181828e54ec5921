#include "guest_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <algorithm>

namespace boardsim {

namespace {

constexpr std::size_t PAGE = 4096;

// Anonymous pages that the kernel hands in as zeros when first touched, so
// that a board costs what its program uses rather than 64 MiB of clearing
// at every start, with an inaccessible page on either side: a host-side
// slip past either end faults at once instead of reaching other memory.
std::uint8_t* map_pages(std::size_t size)
{
    void* p = ::mmap(nullptr, size + 2 * PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    auto* inside = static_cast<std::uint8_t*>(p) + PAGE;
    if (::mprotect(inside, size, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(p, size + 2 * PAGE);
        throw std::bad_alloc();
    }
    return inside;
}

}  // namespace

void GuestMemory::Unmap::operator()(std::uint8_t* p) const
{
    ::munmap(p - PAGE, size + 2 * PAGE);
}

GuestMemory::GuestMemory()
    : ram_(map_pages(RAM_SIZE), Unmap{RAM_SIZE}), lcd_(map_pages(LCD_SIZE), Unmap{LCD_SIZE})
{
}

void GuestMemory::clear()
{
    // The kernel hands pages given back this way in again as zeros.
    for (auto block : {ram(), lcd()})
        if (::madvise(block.data(), block.size(), MADV_DONTNEED) != 0)
            std::memset(block.data(), 0, block.size());
    written_.reset();
}

std::span<std::uint8_t> GuestMemory::bytes_up_to(std::uint32_t addr, std::uint32_t length)
{
    auto within = [&](std::span<std::uint8_t> block, std::uint32_t base) -> std::span<std::uint8_t> {
        if (addr < base || addr - base >= block.size())
            return {};
        std::size_t offset = addr - base;
        std::size_t n = std::min<std::size_t>(length, block.size() - offset);
        return block.subspan(offset, n);
    };
    if (auto s = within(ram(), RAM_BASE); !s.empty())
        return s;
    return within(lcd(), LCD_BASE);
}

std::optional<std::span<std::uint8_t>> GuestMemory::bytes(std::uint32_t addr, std::uint32_t length)
{
    if (length == 0)
        return std::span<std::uint8_t>{};
    auto s = bytes_up_to(addr, length);
    if (s.size() != length)
        return std::nullopt;
    return s;
}

std::optional<std::string> GuestMemory::c_string(std::uint32_t addr, std::uint32_t max_length)
{
    auto s = bytes_up_to(addr, max_length);
    if (s.empty())
        return std::nullopt;
    auto* nul = static_cast<const std::uint8_t*>(std::memchr(s.data(), 0, s.size()));
    if (!nul)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(s.data()), std::size_t(nul - s.data()));
}

std::optional<std::uint32_t> GuestMemory::word(std::uint32_t addr)
{
    auto s = bytes(addr, 4);
    if (!s)
        return std::nullopt;
    return std::uint32_t((*s)[0]) | std::uint32_t((*s)[1]) << 8 | std::uint32_t((*s)[2]) << 16 |
           std::uint32_t((*s)[3]) << 24;
}

void GuestMemory::wrote(std::uint32_t addr, std::uint32_t size)
{
    if (size == 0)
        return;
    const std::uint32_t end = addr + size;
    if (!written_)
        written_.emplace(addr, end);
    else
        *written_ = {std::min(written_->first, addr), std::max(written_->second, end)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> GuestMemory::take_written()
{
    return std::exchange(written_, std::nullopt);
}

}  // namespace boardsim
