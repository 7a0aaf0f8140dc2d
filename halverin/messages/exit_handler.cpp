#include "halverin/messages/exit_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "halverin/messages/errors.h"
#include "pc/core/wait.h"
#include "pc/dos/dos_exec.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kEndSignals[] = {SIGTERM, SIGHUP};
// A fatal path that hangs (a crash inside the allocator, say) is cut short.
constexpr unsigned kFatalWatchdogSeconds = 15;

struct ExitState {
    bool installed = false;
    bool released = false;   // serial port closed, cursor restored
    bool handlerRan = false;
    bool fatalInProgress = false;
    ExitAction serialClose = nullptr;
    ExitAction terminalRestore = nullptr;
    ui::CursorShape cursorShape = ui::CursorShape::Underline;
    std::string exitText;
};

ExitState& state() {
    static ExitState s;
    return s;
}

// Set by the signal handler; the ending itself happens at the next wait.
volatile sig_atomic_t pendingEndSignal = 0;
int endSignalPipe[2] = {-1, -1};
alignas(16) char alternateStack[256 * 1024];  // the fatal report runs on it

[[noreturn]] void emergencyExit(int code) {
    ui::terminal::restoreForSignal();
    ::_exit(code);
}

// Steps 1 and 2: the serial port and the cursor.
void releaseOnce() {
    ExitState& s = state();
    if (s.released) return;
    s.released = true;
    if (s.serialClose != nullptr) s.serialClose();
    ui::setCursorShape(s.cursorShape);
    ui::showCursor(true);
}

void atExit() { runExitHandler(); }

// A code address as module+offset, which stays the same from run to run.
std::string codeLocation(std::uintptr_t address) {
    char text[64];
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr) {
        const char* name = std::strrchr(info.dli_fname, '/');
        name = name != nullptr ? name + 1 : info.dli_fname;
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        std::snprintf(text, sizeof text, "%.32s+0x%lX", name, static_cast<unsigned long>(address - base));
    } else {
        std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(address));
    }
    return text;
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void onTerminate() {
    std::string location = "unknown exception";
    if (std::type_info* type = abi::__cxa_current_exception_type()) location = demangled(type->name());
    runtimeError(kUncaughtExceptionCode, location);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
    if (state().fatalInProgress) emergencyExit(kFatalExitCode);
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
#if defined(__x86_64__)
    if (context != nullptr)
        address = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context != nullptr) address = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    ::alarm(kFatalWatchdogSeconds);
    runtimeError(sig, codeLocation(address));
}

void onWatchdog(int) { emergencyExit(kFatalExitCode); }

// Caught rather than ignored so that child programs get the default again.
void onFileSizeLimit(int) {}

void onEndSignal(int sig) {
    if (pendingEndSignal != 0) emergencyExit(128 + sig);  // asked twice: the program is not waiting
    pendingEndSignal = sig;
    const int saved = errno;
    const char byte = 0;
    ssize_t ignored = ::write(endSignalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// Wakes the wait when SIGTERM or SIGHUP has arrived and ends the program there.
struct EndSignalDevice final : pc::Device {
    void addPollFds(std::vector<pollfd>& fds) override { fds.push_back(pollfd{endSignalPipe[0], POLLIN, 0}); }
    void service(std::span<const pollfd> fds) override {
        // A fatal error being reported ends the program by itself.
        const int sig = pendingEndSignal;
        if (sig != 0 && !state().fatalInProgress) endProgram(128 + sig);
        // Emptied only when the poll found it ready: every pass services the device.
        if (fds.empty() || !(fds[0].revents & POLLIN)) return;
        char buffer[16];
        while (::read(endSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
    }
};

void setHandler(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void installExitHandler() {
    ExitState& s = state();
    if (s.installed) return;
    s.installed = true;
    s.cursorShape = ui::cursor().shape;
    std::atexit(atExit);
    std::set_terminate(onTerminate);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    for (int sig : kFatalSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        ::sigaction(sig, &sa, nullptr);
    }
    setHandler(SIGALRM, onWatchdog);

    if (::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        static EndSignalDevice device;
        pc::addDevice(&device);
        pc::dos::setEndRequestDescriptor(endSignalPipe[0]);  // a child running then is ended
        for (int sig : kEndSignals) setHandler(sig, onEndSignal);
    }
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) setHandler(sig, SIG_IGN);
    // A file grown past the size limit fails its write (EFBIG) like a full disk.
    setHandler(SIGXFSZ, onFileSizeLimit, SA_RESTART);
}

void setSerialCloseAction(ExitAction action) { state().serialClose = action; }
void setTerminalRestoreAction(ExitAction action) { state().terminalRestore = action; }

void runExitHandler() {
    ExitState& s = state();
    if (s.handlerRan) return;
    s.handlerRan = true;
    releaseOnce();
    if (s.terminalRestore != nullptr) s.terminalRestore();
    ui::terminal::stop();
    if (!s.exitText.empty()) {
        std::fwrite(s.exitText.data(), 1, s.exitText.size(), stdout);
        std::fflush(stdout);
    }
}

void setExitText(std::string text) { state().exitText = std::move(text); }

std::string systemErrorText(std::string_view location, int code) {
    std::string text = " System error at ";
    text += location;
    text += " Error Code = ";
    text += std::to_string(code);
    text += ' ';
    return text;
}

void runtimeError(int code, std::string_view location) {
    if (state().fatalInProgress) emergencyExit(kFatalExitCode);
    releaseOnce();
    ErrorReporter(1, systemErrorText(location, code));
    endProgram(kFatalExitCode);  // not reached: error 1 ends the program
}

void beginFatalError() {
    ExitState& s = state();
    if (s.fatalInProgress) emergencyExit(kFatalExitCode);
    s.fatalInProgress = true;
}

void endProgram(int exitCode) {
    if (state().handlerRan) {
        // Already on the way out (a failure inside the handler's own work).
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    // Without installExitHandler (tests, early failures) the handler still runs.
    if (!state().installed) runExitHandler();
    std::exit(exitCode);
}

}  // namespace halverin
