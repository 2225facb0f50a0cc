// A relay between one Wayland client and a real compositor, in a thread of
// the test's own, to stand for what a headless compositor here cannot do:
// freeze after answering the client's first round trips, or take an output
// away (headless sway 1.7 can neither unplug nor disable one). Everything
// else passes as it is, descriptors with the bytes they came with.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class WaylandRelay {
 public:
  struct Settings {
    // Once the client has asked this many round trips (wl_display.sync),
    // nothing more of the compositor's reaches it; 0: never.
    int freezeAfterSyncs = 0;
  };
  // The client connects to a socket at listenPath.
  WaylandRelay(const std::string& listenPath, const std::string& compositorPath,
               const Settings& settings);
  // The client is handed clientFd's peer (WAYLAND_SOCKET); clientFd is the
  // relay's to close.
  WaylandRelay(int clientFd, const std::string& compositorPath);
  WaylandRelay(const WaylandRelay&) = delete;
  WaylandRelay& operator=(const WaylandRelay&) = delete;
  ~WaylandRelay();

  [[nodiscard]] bool ok() const { return _relay.joinable(); }
  // Tells the client the last output the compositor announced has gone
  // (wl_registry.global_remove on its first registry), as when it is
  // unplugged. False when no output was announced yet.
  bool removeLastOutput();
  // From now on the client's frame callbacks on the layer surface of the
  // last output are never done, as a compositor does for an output that is
  // off; the rest go on.
  void holdFramesOfLastOutput() { _holdFrames = true; }

 private:
  void run(int client);
  void relay(int client, int server);
  void fromServer(int client, std::vector<int>& fds);
  void injectRemoval(int client);
  void noteRequest(const std::vector<char>& bytes, std::size_t at, std::uint32_t object,
                   std::uint32_t opcode);
  [[nodiscard]] bool held(const std::vector<char>& bytes, std::size_t at, std::uint32_t object,
                          std::uint32_t opcode) const;

  std::string _compositor;
  Settings _settings;
  int _listening = -1;
  int _handed = -1;
  int _wake[2] = {-1, -1};
  std::vector<char> _events;            // the compositor's, not yet whole messages
  std::vector<std::uint32_t> _outputs;  // the wl_output globals' names, in order
  std::atomic<int> _outputCount{0};
  std::atomic<bool> _removeAsked{false};
  std::atomic<bool> _holdFrames{false};
  // What the client's requests made: its wl_output for the last output's
  // global, its layer shell, the layer surface on that output and the frame
  // callbacks held back.
  std::uint32_t _lastOutputProxy = 0;
  std::uint32_t _layerShell = 0;
  std::uint32_t _lastOutputSurface = 0;
  std::vector<std::uint32_t> _heldCallbacks;
  std::thread _relay;
};
