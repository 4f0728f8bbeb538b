#pragma once

// The harmonics settings that the master screen's WOW switch saves and brings back.
struct WowSnapshot
{
    float warmth = 0.0f;
    float edge = 0.0f;
    float wThd = 0.0f;
    float eThd = 0.0f;
    float balance = 0.0f;
    int wFilt = 0;
    int eFilt = 0;
    int wMS = 0;
    int eMS = 0;
    bool on = false;
    bool hard = false;
};
