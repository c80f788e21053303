/*
 * Runs a throwaway PulseAudio server in a temporary folder and drives it through command-line
 * clients instead of linking the sound library. Start writes a one-module script, spawns the
 * server and retries pactl until it answers; Load, the Add helpers and the listings are further
 * pactl runs whose printed text is parsed. A Recorder spawns parec on a pipe, and a thread of its
 * own turns the bytes into samples kept under a mutex. Children get an environment pointing at the
 * rig's folder, so they reach this server even when PULSE_SERVER is not exported. The last two
 * functions measure levels in such samples.
 */
#include "support/PulseRig.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace zumi_test {
namespace {

// The process environment with the rig's server and folders in place of the user's.
std::vector<std::string> PulseRigEnvironment(const std::string& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // rfind with position 0 matches only at the start, so it is a prefix test. The user's own
        // values are dropped first because a name listed twice would leave it to the program which
        // one counts.
        if (entry.rfind("PULSE_", 0) == 0 || entry.rfind("HOME=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("PULSE_SERVER=unix:" + dir + "/native");
    env.push_back("PULSE_RUNTIME_PATH=" + dir + "/runtime");
    env.push_back("PULSE_STATE_PATH=" + dir + "/state");
    env.push_back("HOME=" + dir);
    return env;
}

// Starts a program with its output on a pipe (or a file); -1 when it could not start.
pid_t PulseRigSpawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* outFd,
                    const std::string& logFile = {}) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other children. If one held the write end open,
    // the reader here would not see end of file when its own program exits.
    if (outFd && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd) {
        // The copy made by dup2 loses the close-on-exec flag, so standard output survives the exec
        // while the pipe's original descriptors close. Error text is kept out of the pipe, since
        // it would mix with raw samples or parsed listings.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, logFile.empty() ? "/dev/null" : logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> argv, envp;
    // The arrays point into the caller's strings without copying them; args and env must stay
    // unchanged until the spawn call returns.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or reads from the pipe would still wait after the
    // child has gone.
    if (outFd) close(pipeFds[1]);
    if (rc != 0) {
        if (outFd) close(pipeFds[0]);
        return -1;
    }
    if (outFd) *outFd = pipeFds[0];
    return pid;
}

// Ends a child the rig started and reaps it, with a bound: TERM, then KILL.
void PulseRigEnd(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 100 looks 20 ms apart give the child about 2 s to end by itself. After KILL the plain
    // waitpid may block, as that signal cannot be ignored.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

PulseRig::PulseRig() {
    char pattern[] = "/tmp/zumi-pulse.XXXXXX";
    // mkdtemp fills in the X's in place. On failure dir_ stays empty, which Start reports and the
    // destructor takes as nothing to delete.
    if (mkdtemp(pattern)) dir_ = pattern;
}

PulseRig::~PulseRig() {
    // The server goes first, since its socket, state and log lie in the folder. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool PulseRig::Start(bool exportEnvironment) {
    if (dir_.empty()) {
        error_ = "no temporary folder";
        return false;
    }
    std::filesystem::create_directories(dir_ + "/runtime");
    std::filesystem::create_directories(dir_ + "/state");
    {
        // The inner block closes the stream, so the script is written out before the server reads
        // it. With -n the default script is skipped and this one module is what the server starts
        // with.
        std::ofstream pa(dir_ + "/default.pa");
        pa << "load-module module-native-protocol-unix socket=" << dir_ << "/native auth-anonymous=1\n";
    }
    // Staying in the foreground makes pid_ the server's own pid, which the waitpid and kill calls
    // rely on. The idle time of -1 keeps it up while no client is connected.
    pid_ = PulseRigSpawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                          "--use-pid-file=no", "--log-target=stderr", "-F", dir_ + "/default.pa"},
                         PulseRigEnvironment(dir_), nullptr, dir_ + "/server.log");
    if (pid_ <= 0) {
        error_ = "pulseaudio did not start (is it installed?)";
        return false;
    }
    // Up when pactl gets an answer; a server that exits or stays mute for 15 s is a failure.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!Pactl({"info"})) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // waitpid has just reaped the child, so its number may be reused; forgetting it keeps
            // Stop from signalling a stranger.
            pid_ = -1;
            std::ifstream log(dir_ + "/server.log");
            error_ = "pulseaudio exited: " + std::string(std::istreambuf_iterator<char>(log), {});
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            error_ = "pulseaudio did not answer";
            Stop();
            return false;
        }
        usleep(20000);
    }
    if (exportEnvironment) {
        // An unset variable leaves savedServer_ empty, which tells Stop to unset it again rather
        // than restore an empty value. Exporting comes last, so a failed start leaves the process
        // environment as it was.
        if (const char* old = getenv("PULSE_SERVER")) savedServer_ = old;
        setenv("PULSE_SERVER", Server().c_str(), 1);
        exported_ = true;
    }
    return true;
}

// May be called repeatedly, as the destructor does after an explicit Stop: exported_ is cleared
// after the first restore, and a pid of -1 makes PulseRigEnd return at once.
void PulseRig::Stop() {
    if (exported_) {
        if (savedServer_)
            setenv("PULSE_SERVER", savedServer_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        exported_ = false;
    }
    PulseRigEnd(pid_);
    pid_ = -1;
}

std::optional<std::string> PulseRig::Pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    int fd = -1;
    const pid_t pid = PulseRigSpawn(argv, PulseRigEnvironment(dir_), &fd);
    if (pid <= 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait is cut into 200 ms slices so that the 20 s bound is checked even when pactl
        // prints nothing. A hangup also counts as ready, and the read then returns 0 and ends the
        // loop.
        const int ready = poll(&p, 1, 200);
        if (ready > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > until) {
            close(fd);
            PulseRigEnd(pid);
            return std::nullopt;
        }
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Output is handed back only after a normal exit with status 0, so callers can take a value as
    // success even when the text is empty.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

int PulseRig::Load(const std::string& module, const std::string& arguments) {
    auto out = Pactl({"load-module", module, arguments});
    if (!out) return -1;
    try {
        // pactl prints the new module's index and a newline; "23\n" gives 23, as stoi stops at the
        // first non-digit. Empty or non-numeric text throws and becomes -1.
        return std::stoi(*out);
    } catch (...) {
        return -1;
    }
}

bool PulseRig::Unload(int index) { return Pactl({"unload-module", std::to_string(index)}).has_value(); }

int PulseRig::AddNullSink(const std::string& name, const std::string& description) {
    std::string args = "sink_name=" + name + " rate=48000 channels=1";
    if (!description.empty()) args += " sink_properties=device.description=" + description;
    return Load("module-null-sink", args);
}

int PulseRig::AddSineSource(const std::string& name, int frequency, const std::string& description) {
    // pulsesrc gets next to nothing from module-sine-source here (its stream stalls), so the
    // tone plays into a null sink of its own and the microphone is a remap of that sink's
    // monitor: a real source, not a monitor, carrying the tone in real time.
    const std::string tone = name + "_tone";
    // Each step names the one before, so the order is fixed: "mic" at 440 Hz makes sink mic_tone,
    // a sine playing into it, then source mic on mic_tone.monitor. The index returned is the
    // remap's alone; unloading it leaves the sink and the sine loaded, as does a failure in a
    // later step.
    if (AddNullSink(tone) < 0) return -1;
    if (Load("module-sine", "sink=" + tone + " frequency=" + std::to_string(frequency)) < 0) return -1;
    std::string args = "source_name=" + name + " master=" + tone + ".monitor channels=1";
    if (!description.empty()) args += " source_properties=device.description=" + description;
    return Load("module-remap-source", args);
}

// The master is passed on as given, so a speaker's sound needs its full monitor name, such as
// "speaker.monitor".
int PulseRig::AddRemapSource(const std::string& name, const std::string& master) {
    return Load("module-remap-source", "source_name=" + name + " master=" + master + " channels=1");
}

bool PulseRig::SetDefaultSink(const std::string& name) { return Pactl({"set-default-sink", name}).has_value(); }
bool PulseRig::SetDefaultSource(const std::string& name) { return Pactl({"set-default-source", name}).has_value(); }

namespace {
// Takes the name out of lines like "0 speaker module-null-sink.c ...". A failed pactl gives an
// empty list, the same as a server with no entries.
std::vector<std::string> PulseRigSecondColumn(const std::optional<std::string>& text) {
    std::vector<std::string> names;
    if (!text) return names;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names.push_back(name);
    }
    return names;
}
}  // namespace

std::vector<std::string> PulseRig::Sinks() const { return PulseRigSecondColumn(Pactl({"list", "short", "sinks"})); }
std::vector<std::string> PulseRig::Sources() const {
    return PulseRigSecondColumn(Pactl({"list", "short", "sources"}));
}

std::vector<std::string> PulseRig::StreamClients(bool playback) const {
    return ApplicationNames(Pactl({"list", playback ? "sink-inputs" : "source-outputs"}));
}

std::vector<std::string> PulseRig::Clients() const { return ApplicationNames(Pactl({"list", "clients"})); }

// Returns one entry per matching line, duplicates included, so two streams of one program count
// twice. The line application.name = "parec" gives parec; without a closing quote the rest of the
// line is taken.
std::vector<std::string> PulseRig::ApplicationNames(const std::optional<std::string>& text) {
    std::vector<std::string> names;
    if (!text) return names;
    std::istringstream in(*text);
    std::string line;
    const std::string key = "application.name = \"";
    while (std::getline(in, line)) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        const auto start = at + key.size();
        const auto end = line.find('"', start);
        names.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return names;
}

PulseRig::Recorder::Recorder(const PulseRig& rig, const std::string& device) {
    pid_ = PulseRigSpawn({"parec", "--raw", "--device=" + device, "--format=s16le", "--rate=48000", "--channels=1",
                          "--latency-msec=10", "--client-name=zumi-test-recorder"},
                         PulseRigEnvironment(rig.Folder()), &fd_);
    // The thread starts once fd_ is set and all members are built. If parec did not start there is
    // no thread, and the sample getters report nothing recorded.
    if (pid_ > 0) reader_ = std::thread([this] { Read(); });
}

PulseRig::Recorder::~Recorder() {
    // The order matters: ending parec closes the pipe's write end, which wakes the blocked read
    // with end of file, so the join can finish. Only then is the descriptor closed, when no thread
    // reads it any more.
    PulseRigEnd(pid_);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
}

void PulseRig::Recorder::Read() {
    uint8_t buffer[4096];
    uint8_t carry = 0;
    bool hasCarry = false;
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) return;
        // Locked after the blocking read, so the getters do not wait for sound to arrive.
        std::lock_guard g(lock_);
        if (!started_) started_ = std::chrono::steady_clock::now();
        size_t i = 0;
        // A read may end in the middle of a sample. Of 5 bytes, the first 4 make two samples and
        // the fifth is carried as the low byte of the next one, whose high byte opens the next
        // read.
        if (hasCarry) {
            samples_.push_back(static_cast<int16_t>(carry | (buffer[0] << 8)));
            i = 1;
            hasCarry = false;
        }
        for (; i + 1 < static_cast<size_t>(n); i += 2)
            samples_.push_back(static_cast<int16_t>(buffer[i] | (buffer[i + 1] << 8)));
        if (i < static_cast<size_t>(n)) {
            carry = buffer[i];
            hasCarry = true;
        }
    }
}

double PulseRig::Recorder::ReaderCpuSeconds() {
    clockid_t clock;
    timespec t{};
    // Reads the CPU clock of the reader thread alone; 0 stands for no thread or an unreadable
    // clock.
    if (!reader_.joinable() || pthread_getcpuclockid(reader_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

size_t PulseRig::Recorder::Count() {
    std::lock_guard g(lock_);
    return samples_.size();
}

std::vector<int16_t> PulseRig::Recorder::Last(size_t count) {
    std::lock_guard g(lock_);
    // Clamping keeps the start iterator inside the vector: asking for 4800 with 1000 recorded
    // returns those 1000.
    count = std::min(count, samples_.size());
    return std::vector<int16_t>(samples_.end() - static_cast<std::ptrdiff_t>(count), samples_.end());
}

std::vector<int16_t> PulseRig::Recorder::All() {
    std::lock_guard g(lock_);
    return samples_;
}

std::optional<std::chrono::steady_clock::time_point> PulseRig::Recorder::Started() {
    std::lock_guard g(lock_);
    return started_;
}

double GoertzelDbfs(const int16_t* samples, size_t count, double frequency, int sampleRate) {
    if (count == 0) return -120.0;
    const double w = 2.0 * M_PI * frequency / sampleRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[i] / 32768.0 + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude at the chosen frequency, from the last two states. For 4800 samples of a
    // full-scale 1 kHz sine at 48 kHz (100 whole cycles) its root is about 2400, and 2 * 2400 /
    // 4800 = 1, or 0 dBFS. Rounding can push it just below zero, hence the clamp before the root.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A full-scale sine gives an amplitude of count/2.
    const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
    // An amplitude of 1e-6 is exactly -120 dB, so the floor joins the scale without a jump and
    // log10 does not see zero.
    return amplitude > 1e-6 ? 20.0 * std::log10(amplitude) : -120.0;
}

double RmsDbfs(const int16_t* samples, size_t count) {
    if (count == 0) return -120.0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
    // The root of 2 lifts a full-scale sine's RMS of 0.707 to 1, so it reads 0 dBFS; a full-scale
    // square wave therefore reads about +3.
    const double rms = std::sqrt(sum / count) * std::sqrt(2.0);
    return rms > 1e-6 ? 20.0 * std::log10(rms) : -120.0;
}

}  // namespace zumi_test
