// Probes of `kestrix._testing` that tell in whose code a process crashed. `report_crashes(fd)`
// makes a segmentation fault write the crashing stack to fd, as hexadecimal addresses on one line
// (the faulting instruction first, then the return address of each caller), before the process
// ends by the signal as it would have. A forked child's addresses are those of its parent, which
// names them with `crash_frames`: the module's functions from its own symbol table (a build with
// the probes keeps it), everything else from the dynamic loader.
#include <nanobind/nanobind.h>

// Where the faulting instruction cannot be read, the probes are left out and the tests that need
// them are skipped.
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define KX_CRASH_REPORT 1

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#endif

namespace kestrix::bindings::common::testing {

namespace nb = nanobind;

#ifdef KX_CRASH_REPORT
namespace crash_report {

int fd = -1;
constexpr int kDepth = 128;

std::uintptr_t faulting_instruction(const void* context) {
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->gregs[REG_RIP]);
#else
  return static_cast<std::uintptr_t>(machine->pc);
#endif
}

void put_hex(char*& out, std::uintptr_t value) {
  char digits[2 * sizeof value];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
}

// Only what a signal handler may do: backtrace was called once when the probes were added, so
// that it has loaded the unwinder and allocates nothing here.
void on_fault(int number, siginfo_t* info, void* context) {
  void* frames[kDepth];
  const int depth = backtrace(frames, kDepth);
  const std::uintptr_t pc = faulting_instruction(context);
  char text[kDepth * (2 * sizeof pc + 1) + 1];
  char* out = text;
  put_hex(out, pc);
  // backtrace starts in this handler and the signal's return trampoline; the interrupted stack
  // goes on from the faulting instruction. Where the unwinder did not get through the signal's
  // frame, that instruction alone is written.
  int i = 0;
  while (i < depth && reinterpret_cast<std::uintptr_t>(frames[i]) != pc) ++i;
  for (++i; i < depth; ++i) {
    *out++ = ' ';
    put_hex(out, reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  *out++ = '\n';
  for (const char* p = text; p < out;) {
    const ssize_t written = write(fd, p, static_cast<std::size_t>(out - p));
    if (written <= 0) break;
    p += written;
  }
  // SA_RESETHAND has restored the default action: a fault recurs at the instruction once this
  // returns, and a signal sent by kill or raise is sent again, to be delivered on return.
  if (info->si_code <= 0) raise(number);
}

void report_crashes(int to) {
  fd = to;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) throw std::runtime_error("sigaction failed");
}

struct Function {
  std::uintptr_t start;
  std::uintptr_t end;
  std::string name;
};

std::string demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

// The module's functions by their offset from its load base, read from the file's symbol table
// (empty where the file was stripped).
std::vector<Function> read_functions(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Function> functions;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return functions;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  if (std::string_view(reinterpret_cast<const char*>(header->e_ident), SELFMAG) != ELFMAG ||
      header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_shoff + std::size_t{header->e_shnum} * sizeof(Elf64_Shdr) > bytes.size())
    return functions;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
  for (int s = 0; s < header->e_shnum; ++s) {
    if (sections[s].sh_type != SHT_SYMTAB || sections[s].sh_link >= header->e_shnum) continue;
    const Elf64_Shdr& names = sections[sections[s].sh_link];
    if (sections[s].sh_offset + sections[s].sh_size > bytes.size() ||
        names.sh_offset + names.sh_size > bytes.size())
      continue;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[s].sh_offset);
    for (std::size_t k = 0; k < sections[s].sh_size / sizeof(Elf64_Sym); ++k) {
      const Elf64_Sym& symbol = symbols[k];
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
          symbol.st_size == 0 || symbol.st_name >= names.sh_size)
        continue;
      functions.push_back({symbol.st_value, symbol.st_value + symbol.st_size,
                           demangled(bytes.data() + names.sh_offset + symbol.st_name)});
    }
  }
  std::sort(functions.begin(), functions.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });
  return functions;
}

struct Module {
  std::uintptr_t base = 0;
  std::vector<Function> functions;
};

const Module& own_code() {
  static const Module own = [] {
    Module m;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&report_crashes), &info) != 0 && info.dli_fname) {
      m.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      m.functions = read_functions(info.dli_fname);
    }
    return m;
  }();
  return own;
}

// Whether the address is in the module's code, and the function it is in: the module's own name
// for it, or empty where it has none; outside the module, the dynamic loader's name or the file's.
std::pair<bool, std::string> code_at(std::uintptr_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return {false, "?"};
  const Module& own = own_code();
  if (reinterpret_cast<std::uintptr_t>(info.dli_fbase) == own.base) {
    const std::uintptr_t offset = address - own.base;
    auto after = std::upper_bound(
        own.functions.begin(), own.functions.end(), offset,
        [](std::uintptr_t value, const Function& f) { return value < f.start; });
    if (after == own.functions.begin() || offset >= std::prev(after)->end) return {true, ""};
    return {true, std::prev(after)->name};
  }
  if (info.dli_sname) return {false, demangled(info.dli_sname)};
  const std::string file = info.dli_fname ? info.dli_fname : "?";
  return {false, file.substr(file.rfind('/') + 1)};
}

// The frames of a line that `on_fault` wrote, innermost first. A return address is named by the
// byte before it, the call, which is in the caller even where the call is the caller's last
// instruction.
std::vector<std::pair<bool, std::string>> crash_frames(const std::string& line) {
  std::vector<std::pair<bool, std::string>> frames;
  const char* p = line.c_str();
  for (char* end = nullptr;; p = end) {
    const std::uintptr_t address = std::strtoull(p, &end, 16);
    if (end == p) break;
    frames.push_back(code_at(frames.empty() ? address : address - 1));
  }
  return frames;
}

}  // namespace crash_report

void add_crash_probes(nb::module_& testing) {
  // Loaded here, once, rather than by each forked child that reports its crashes.
  void* warm[1];
  backtrace(warm, 1);
  testing.def("report_crashes", &crash_report::report_crashes, nb::arg("fd"));
  testing.def("crash_frames", &crash_report::crash_frames, nb::arg("line"));
  testing.def("own_code_named", [] { return !crash_report::own_code().functions.empty(); });
}
#else
void add_crash_probes(nb::module_&) {}
#endif

}  // namespace kestrix::bindings::common::testing
