#pragma once

#include <memory>
#include <string>

// Pointer, wheel and key events sent through the X server's test extension on a connection of its
// own, so that they reach whatever window is under the pointer exactly as a user's would. Calls
// from several threads must be serialised by the caller; one gesture is one caller's at a time.
class SyntheticInput
{
public:
    enum Button
    {
        left = 1,
        middle = 2,
        right = 3,
        wheelUp = 4,
        wheelDown = 5
    };

    SyntheticInput();
    ~SyntheticInput();

    // False, with the reason, when there is no display or it lacks the test extension.
    bool isAvailable() const noexcept;
    const std::string& whyNot() const noexcept;

    void moveTo(int screenX, int screenY);
    void press(Button button);
    void release(Button button);
    // Presses and releases the key of an X key name ("Return", "Escape", "5", "minus").
    void tapKey(const char* keyName);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    std::string reason;
};
