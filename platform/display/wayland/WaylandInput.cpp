// Input that ends Brisalto: in its own window Escape or q (by the key's
// symbol in the user's layout, shifted or not, as on X11); as the screen
// saver the first key press, button press or pointer movement, the screen
// saver's convention, and a keyboard that another client holds (a screen
// locker). The wallpaper reads nothing: only a stop or the connection's end
// ends it. Nothing else is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/display/wayland/WaylandState.h"

namespace wayland {
namespace {

bool IsScreenSaver(const Seat& seat) { return IsScreenSaver(*seat.state); }

// The key's symbol at the first shift level of its layout: q and Q alike.
xkb_keysym_t BaseSymbol(const Seat& seat, std::uint32_t evdevKey) {
  // Without a keymap no key has a symbol, so a window ignores the keyboard, while the screen saver
  // still ends on a key press.
  if (seat.keymap == nullptr || seat.keys == nullptr) return XKB_KEY_NoSymbol;
  // The q key of a US keyboard is evdev 16, so xkb code 24. Shift+q still looks up level 0 and
  // gives q, and on a layout with another letter there, that letter counts.
  const xkb_keycode_t code = evdevKey + 8;  // xkb numbers keys from 8
  const xkb_layout_index_t layout = xkb_state_key_get_layout(seat.keys, code);
  const xkb_keysym_t* symbols = nullptr;
  // Zero symbols means the key has nothing at this level; the array belongs to the keymap and is
  // not freed here.
  const int count = xkb_keymap_key_get_syms_by_level(seat.keymap, code, layout, 0, &symbols);
  return count > 0 ? symbols[0] : XKB_KEY_NoSymbol;
}

void ForgetKeymap(Seat& seat) {
  if (seat.keys != nullptr) xkb_state_unref(seat.keys);
  if (seat.keymap != nullptr) xkb_keymap_unref(seat.keymap);
  seat.keys = nullptr;
  seat.keymap = nullptr;
}

void KeyboardKeymap(void* data, wl_keyboard* /*keyboard*/, std::uint32_t format, std::int32_t fd,
                    std::uint32_t size) {
  auto& seat = *static_cast<Seat*>(data);
  ForgetKeymap(seat);
  void* text = MAP_FAILED;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (text == MAP_FAILED) return;
  seat.keymap = xkb_keymap_new_from_buffer(seat.state->xkb, static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (seat.keymap != nullptr) seat.keys = xkb_state_new(seat.keymap);
}
// Ours from an enter to the next leave; which of our surfaces has it does
// not matter (the compositor moves it between the outputs' layers).
void KeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
  static_cast<Seat*>(data)->keyboardFocus = true;
}
void KeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  static_cast<Seat*>(data)->keyboardFocus = false;
}
void KeyboardKey(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                 std::uint32_t /*time*/, std::uint32_t key, std::uint32_t pressed) {
  auto& seat = *static_cast<Seat*>(data);
  if (pressed != WL_KEYBOARD_KEY_STATE_PRESSED) return;
  const xkb_keysym_t symbol = BaseSymbol(seat, key);
  const bool closes = symbol == XKB_KEY_Escape || symbol == XKB_KEY_q || symbol == XKB_KEY_Q;
  if (IsScreenSaver(seat) || closes) seat.state->quit = true;
}
void KeyboardModifiers(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                       std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                       std::uint32_t group) {
  auto& seat = *static_cast<Seat*>(data);
  if (seat.keys != nullptr)
    xkb_state_update_mask(seat.keys, depressed, latched, locked, 0, 0, group);
}
void KeyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener{KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                             KeyboardKey,    KeyboardModifiers, KeyboardRepeat};

// Where the pointer entered counts as still: a compositor may repeat that
// position as a motion when the surface appears under the pointer.
void PointerEnter(void* data, wl_pointer* /*pointer*/, std::uint32_t /*serial*/,
                  wl_surface* /*surface*/, wl_fixed_t x, wl_fixed_t y) {
  auto& seat = *static_cast<Seat*>(data);
  seat.pointerInside = true;
  seat.pointerX = x;
  seat.pointerY = y;
}
void PointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
  static_cast<Seat*>(data)->pointerInside = false;
}
void PointerMotion(void* data, wl_pointer* /*pointer*/, std::uint32_t /*time*/, wl_fixed_t x,
                   wl_fixed_t y) {
  auto& seat = *static_cast<Seat*>(data);
  // Compared in whole units, so jitter within one is ignored: 100.25 to 100.75 is 100 both times
  // and counts as still, while going on to 101.0 counts as movement. The stored position follows
  // each motion, so a slow drift is noticed as it crosses into the next unit.
  const bool moved = wl_fixed_to_int(x) != wl_fixed_to_int(seat.pointerX) ||
                     wl_fixed_to_int(y) != wl_fixed_to_int(seat.pointerY);
  if (IsScreenSaver(seat) && seat.pointerInside && moved) seat.state->quit = true;
  seat.pointerX = x;
  seat.pointerY = y;
}
void PointerButton(void* data, wl_pointer* /*pointer*/, std::uint32_t /*serial*/,
                   std::uint32_t /*time*/, std::uint32_t /*button*/, std::uint32_t pressed) {
  auto& seat = *static_cast<Seat*>(data);
  if (IsScreenSaver(seat) && pressed == WL_POINTER_BUTTON_STATE_PRESSED) seat.state->quit = true;
}
void PointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void PointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
const wl_pointer_listener kPointerListener{
    PointerEnter, PointerLeave,      PointerMotion,   PointerButton,       PointerAxis,
    PointerFrame, PointerAxisSource, PointerAxisStop, PointerAxisDiscrete, PointerAxisValue120};

// Events sent before the round trip have all arrived: a keyboard that is
// still elsewhere is another client's, whose surface is above the saver or
// holds the input, as a screen locker does.
void FocusChecked(void* data, wl_callback* callback, std::uint32_t /*time*/) {
  auto& seat = *static_cast<Seat*>(data);
  wl_callback_destroy(callback);
  seat.focusCheck = nullptr;
  if (seat.keyboard != nullptr && !seat.keyboardFocus) seat.state->quit = true;
}
const wl_callback_listener kFocusCheckListener{FocusChecked};

void ForgetFocusCheck(Seat& seat) {
  if (seat.focusCheck != nullptr) wl_callback_destroy(seat.focusCheck);
  seat.focusCheck = nullptr;
}

void ReleaseKeyboard(Seat& seat) {
  ForgetFocusCheck(seat);
  seat.keyboardFocus = false;
  if (seat.keyboard == nullptr) return;
  if (wl_keyboard_get_version(seat.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(seat.keyboard);
  } else {
    wl_keyboard_destroy(seat.keyboard);
  }
  seat.keyboard = nullptr;
  ForgetKeymap(seat);
}

void ReleasePointer(Seat& seat) {
  if (seat.pointer == nullptr) return;
  if (wl_pointer_get_version(seat.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
    wl_pointer_release(seat.pointer);
  } else {
    wl_pointer_destroy(seat.pointer);
  }
  seat.pointer = nullptr;
  // A later pointer has to enter the surface before its motion counts.
  seat.pointerInside = false;
}

// The window reads only keys; the screen saver also the pointer; the
// wallpaper nothing.
void SeatCapabilities(void* data, wl_seat* proxy, std::uint32_t capabilities) {
  auto& seat = *static_cast<Seat*>(data);
  const bool keyboard = seat.state->target.placement != Placement::kBackground &&
                        (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = IsScreenSaver(seat) && (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keyboard && seat.keyboard == nullptr) {
    seat.keyboard = wl_seat_get_keyboard(proxy);
    wl_keyboard_add_listener(seat.keyboard, &kKeyboardListener, &seat);
  } else if (!keyboard) {
    ReleaseKeyboard(seat);
  }
  if (pointer && seat.pointer == nullptr) {
    seat.pointer = wl_seat_get_pointer(proxy);
    wl_pointer_add_listener(seat.pointer, &kPointerListener, &seat);
  } else if (!pointer) {
    ReleasePointer(seat);
  }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener{SeatCapabilities, SeatName};

}  // namespace

// The devices are released before the seat they came from. This needs the connection still open,
// which is why the State clears its seats before disconnecting.
Seat::~Seat() {
  ReleaseKeyboard(*this);
  ReleasePointer(*this);
  if (proxy == nullptr) return;
  if (wl_seat_get_version(proxy) >= WL_SEAT_RELEASE_SINCE_VERSION) {
    wl_seat_release(proxy);
  } else {
    wl_seat_destroy(proxy);
  }
}

// The handlers reach the State through seat.state, so that must be set before events are
// dispatched, and the Seat has to stay at this address as long as its proxy lives.
void ListenToSeat(Seat& seat) { wl_seat_add_listener(seat.proxy, &kSeatListener, &seat); }

// Nothing is asked while the keyboard is ours: a frame then costs nothing more.
void CheckKeyboardFocus(State& state) {
  for (const auto& seat : state.seats) {
    if (seat->keyboard == nullptr || seat->keyboardFocus || seat->focusCheck != nullptr) continue;
    seat->focusCheck = wl_display_sync(state.display);
    wl_callback_add_listener(seat->focusCheck, &kFocusCheckListener, seat.get());
  }
}

}  // namespace wayland
