// com_port_relay: a Linux program that runs a Windows test program under Wine
// and gives it stations on COM ports, for the Windows build's tests
// (scripts/build-windows.sh builds it for the build machine and makes it
// ctest's emulator).
//
//   com_port_relay PORTS_DIR FIRST LAST -- wine program.exe [arguments]
//
// The build's Wine prefix maps COMn (FIRST <= n <= LAST) to the path
// PORTS_DIR/comn, which is missing until this program points it at a
// pseudo-terminal. The test program asks for a line over a loopback TCP
// connection to the port in DRVVZT_COM_RELAY (which this program puts into its
// environment) and sends one line:
//
//   "NEW\n"        a line on a COM port no other relay uses (a lock file
//                  PORTS_DIR/comn.claim, held while this program runs, says
//                  whose it is);
//   "BACK COMn\n"  a new line on a COM port this relay already gave out, as a
//                  USB adapter that comes back under its old name;
//   "QUEUED COMn\n" how many bytes the line of COMn this relay gave out holds
//                  for its reader (the program under test) now: the answer
//                  is the number and a line end, and the connection ends.
//
// The answer is "COMn\n" once PORTS_DIR/comn leads to the new
// pseudo-terminal's slave (or "ERROR text\n"). From then on the connection is
// the station's end of the line: what the test sends arrives at the port, what
// the program under test writes to the port arrives at the test. When the test
// closes the connection, the pseudo-terminal's master is closed and the link
// removed: the device has been pulled.
//
// The program's standard output and error reach this program's through pipes
// of its own, forwarded as they come and drained when the program ends: a
// helper Wine starts on the program's behalf (the desktop's explorer.exe, the
// first time a window is made) inherits them and lives on, and ctest, which
// waits for the end of a test's output, would count it as that test's time.
// A program that ends with a failing status and prints nothing gets a line
// saying so: Wine, told to keep quiet, fails to start a program silently.
//
// Exits with the program's exit status, after removing its links.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the relay holds back in either direction before it stops reading: a
// program that does not read must see its line fill up, as on a real one.
constexpr std::size_t kMostBuffered = 16 * 1024;

int g_child_ended[2] = {-1, -1};  // a self-pipe written by the SIGCHLD handler

void OnChildEnded(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = write(g_child_ended[1], &byte, 1);
  errno = saved;
}

void Die(const std::string& what) {
  std::fprintf(stderr, "com_port_relay: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
}

// Writes as much of `pending` to fd as it takes now; false when fd failed.
bool Flush(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
  return true;
}

// Reads what fd has into `into`; false at its end or on a failure.
bool Fill(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// One of the program's output streams: the read end of its pipe, and what
// has come through it, forwarded to this program's own descriptor.
class Output {
public:
  Output(int read_end, int target) : read_end_(read_end), target_(target) { SetNonBlocking(read_end_); }
  ~Output() {
    if (read_end_ >= 0) close(read_end_);
  }

  pollfd Polled() const { return {read_end_, static_cast<short>(read_end_ >= 0 ? POLLIN : 0), 0}; }

  // Forwards all the pipe holds now; at its end, stops watching it.
  void Forward() {
    char buffer[4096];
    while (read_end_ >= 0) {
      const ssize_t n = read(read_end_, buffer, sizeof buffer);
      if (n > 0) {
        forwarded_ += static_cast<std::size_t>(n);
        WriteAll(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(read_end_);
        read_end_ = -1;
      } else if (errno == EAGAIN) {
        return;
      }
    }
  }

  std::size_t forwarded() const { return forwarded_; }

private:
  void WriteAll(const char* data, std::size_t size) const {
    while (size > 0) {
      const ssize_t n = write(target_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nobody reads any more: the output is dropped, the test still runs
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int read_end_;
  int target_;
  std::size_t forwarded_ = 0;
};

class Relay {
public:
  Relay(std::string ports_dir, int first, int last) : ports_dir_(std::move(ports_dir)), first_(first), last_(last) {}
  ~Relay() {
    for (auto& [number, claim] : claims_) {
      unlink(LinkPath(number).c_str());
      close(claim);
    }
  }

  // Serves connections and forwards the program's output (read from `out`
  // and `err`) until the program ends; its exit status.
  int Run(pid_t child, int listener, Output& out, Output& err) {
    for (;;) {
      std::vector<pollfd> fds{{g_child_ended[0], POLLIN, 0}, {listener, POLLIN, 0}, out.Polled(), err.Polled()};
      for (const auto& connection : connections_) connection->AddTo(fds);
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) Die("poll");
      if (fds[2].revents != 0) out.Forward();
      if (fds[3].revents != 0) err.Forward();
      if (fds[0].revents != 0) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
          // What the program wrote is in the pipes by now; whatever a helper
          // that outlives it writes later is not this test's.
          out.Forward();
          err.Forward();
          return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        char drained[16];
        [[maybe_unused]] const ssize_t ignored = read(g_child_ended[0], drained, sizeof drained);
      }
      if (fds[1].revents != 0) {
        const int socket = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
          const int small = static_cast<int>(kMostBuffered);
          setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
          setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          connections_.push_back(std::make_unique<Connection>(socket));
        }
      }
      std::size_t at = 4;
      for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& connection = **it;
        const bool alive = connection.Serve(*this, fds, at);
        if (alive) {
          ++it;
        } else {
          if (connection.number > 0) unlink(LinkPath(connection.number).c_str());
          it = connections_.erase(it);
        }
      }
    }
  }

private:
  struct Connection {
    explicit Connection(int s) : socket(s) {}
    ~Connection() {
      close(socket);
      if (master >= 0) close(master);
      if (slave >= 0) close(slave);
    }

    void AddTo(std::vector<pollfd>& fds) const {
      short socket_events = 0;
      if (to_master.size() < kMostBuffered) socket_events |= POLLIN;
      if (!to_socket.empty()) socket_events |= POLLOUT;
      fds.push_back({socket, socket_events, 0});
      if (master >= 0) {
        short master_events = 0;
        if (to_socket.size() < kMostBuffered) master_events |= POLLIN;
        if (!to_master.empty()) master_events |= POLLOUT;
        fds.push_back({master, master_events, 0});
      }
    }

    // False once the connection is over.
    bool Serve(Relay& relay, const std::vector<pollfd>& fds, std::size_t& at) {
      const short socket_events = fds[at++].revents;
      const short master_events = master >= 0 ? fds[at++].revents : 0;
      if ((socket_events & POLLIN) != 0 || (socket_events & (POLLHUP | POLLERR)) != 0) {
        std::string& into = master >= 0 ? to_master : request;
        if (!Fill(socket, into)) return false;  // the test let go: the device is pulled
        if (master < 0 && request.find('\n') != std::string::npos && !relay.Answer(*this)) return false;
      }
      if (answer_only) return Flush(socket, to_socket) && !to_socket.empty();
      if (master >= 0 && (master_events & POLLIN) != 0 && !Fill(master, to_socket)) return false;
      if (master >= 0 && !Flush(master, to_master)) return false;
      return Flush(socket, to_socket);
    }

    int socket;
    std::string request;
    int number = 0;  // the COM port once it is given
    int master = -1;
    int slave = -1;  // held open, so that the master never reads a hang-up
    bool answer_only = false;  // a question: ends once its answer is out
    std::string to_master;
    std::string to_socket;
  };

  std::string LinkPath(int number) const { return ports_dir_ + "/com" + std::to_string(number); }

  // A COM port no other relay holds; 0 when all are taken.
  int Claim() {
    for (int number = first_; number <= last_; ++number) {
      if (claims_.count(number) != 0) continue;
      const std::string claim_path = LinkPath(number) + ".claim";
      const int claim = open(claim_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (claim < 0) continue;
      if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
        close(claim);
        continue;
      }
      claims_[number] = claim;
      return number;
    }
    return 0;
  }

  // Answers the connection's request line; false when it cannot be served.
  bool Answer(Connection& connection) {
    const std::string line = connection.request.substr(0, connection.request.find('\n'));
    connection.request.erase(0, line.size() + 1);
    int number = 0;
    if (line.rfind("QUEUED COM", 0) == 0) {
      connection.answer_only = true;
      connection.to_socket = std::to_string(Queued(std::atoi(line.c_str() + 10))) + "\n";
      return true;
    }
    if (line == "NEW") {
      number = Claim();
    } else if (line.rfind("BACK COM", 0) == 0) {
      number = std::atoi(line.c_str() + 8);
      if (claims_.count(number) == 0) number = 0;
    }
    std::string answer;
    if (number == 0) {
      answer = "ERROR no COM port for \"" + line + "\"\n";
    } else if (!Plug(connection, number)) {
      answer = std::string("ERROR ") + std::strerror(errno) + "\n";
    } else {
      answer = "COM" + std::to_string(number) + "\n";
    }
    connection.to_socket = answer + connection.to_socket;
    return answer.rfind("COM", 0) == 0 || Flush(connection.socket, connection.to_socket);
  }

  // Bytes the slave of COMn's line holds for its reader; -1 when this relay
  // has no line on COMn.
  long Queued(int number) const {
    for (const auto& connection : connections_) {
      if (connection->number != number || connection->slave < 0) continue;
      int count = 0;
      return ioctl(connection->slave, FIONREAD, &count) == 0 ? count : -1;
    }
    return -1;
  }

  // A new pseudo-terminal for the connection, with the port's link at its slave.
  bool Plug(Connection& connection, int number) {
    char name[256] = {};
    if (openpty(&connection.master, &connection.slave, name, nullptr, nullptr) != 0) return false;
    MakeRaw(connection.master);
    MakeRaw(connection.slave);
    SetNonBlocking(connection.master);
    fcntl(connection.master, F_SETFD, FD_CLOEXEC);
    fcntl(connection.slave, F_SETFD, FD_CLOEXEC);
    connection.number = number;
    // Moved into place in one step, as udev moves a name to a new device.
    const std::string link = LinkPath(number);
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    return symlink(name, fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
  }

  std::string ports_dir_;
  int first_;
  int last_;
  std::map<int, int> claims_;  // COM number -> its claim's descriptor
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: com_port_relay PORTS_DIR FIRST LAST -- PROGRAM [ARGUMENTS]\n");
    return 125;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Die("listening on the loopback interface");
  }
  setenv("DRVVZT_COM_RELAY", std::to_string(ntohs(address.sin_port)).c_str(), 1);

  if (pipe2(g_child_ended, O_CLOEXEC | O_NONBLOCK) != 0) Die("pipe2");
  struct sigaction action {};
  action.sa_handler = OnChildEnded;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) Die("pipe2");
  signal(SIGPIPE, SIG_IGN);  // a reader gone is seen as a failed write

  Relay relay(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  const pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) Die("dup2");
    execvp(argv[5], argv + 5);
    Die(std::string("starting ") + argv[5]);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Output out(out_pipe[0], STDOUT_FILENO);
  Output err(err_pipe[0], STDERR_FILENO);
  const int status = relay.Run(child, listener, out, err);
  if (status != 0 && out.forwarded() == 0 && err.forwarded() == 0) {
    std::string command;
    for (int i = 5; i < argc; ++i) command += std::string(i > 5 ? " " : "") + argv[i];
    std::fprintf(stderr, "com_port_relay: \"%s\" ended with exit status %d and printed nothing\n", command.c_str(), status);
  }
  return status;
}
