#pragma once
// The common base of what a handler can be told sent it: the port, the window, a control.

class TObject {
public:
    virtual ~TObject() = default;
};
