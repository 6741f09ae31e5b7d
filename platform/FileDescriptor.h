#pragma once

// Owns one open file descriptor and closes it when it goes out of scope. Close() is there for the writers that
// must know whether the last data reached the file (a close can report a delayed write error).
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int Fd) : FFd(Fd) {}
    ~TFileDescriptor() { reset(); }
    TFileDescriptor(TFileDescriptor&& Other) noexcept : FFd(Other.release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& Other) noexcept
    {
        if (this != &Other)
            reset(Other.release());
        return *this;
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int get() const { return FFd; }
    bool valid() const { return FFd >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the owned descriptor (if any) and takes Fd instead.
    void reset(int Fd = -1);
    // Closes the owned descriptor: 0, or the errno of a failed close. The descriptor is gone either way.
    int Close();

private:
    int FFd = -1;
};
