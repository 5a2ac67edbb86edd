// The turning picture on the rows' page while ports run (and while sorting results are read
// back): a 32 x 32 spinner of twelve frames, one frame per tick of the progress display, so that
// it makes one turn in about a second. The frames are drawn, not loaded: the picture is freed when
// the work ends and drawn again by the next.
#pragma once

#include <QImage>
#include <QLabel>

class ProgressPicture : public QLabel {
public:
    static constexpr int kFrames = 12;
    static constexpr int kSize = 32;

    explicit ProgressPicture(QWidget* parent);

    // Work begins: the next frame drawn is frame 1, and the picture shows.
    void Start();
    // Draws the current frame (1 to 12).
    void DrawFrame();
    // The frame after the current one; 12 is followed by 1.
    void Advance();
    // Work ended: the picture is hidden and freed.
    void Finish();

    int frame() const { return frame_; }
    // Frame n (1 to 12): twelve spokes round the centre, spoke n darkest and the ones before it
    // fading, so that the dark spoke walks clockwise from frame to frame.
    static QImage Frame(int n);

private:
    int frame_ = 1;
};
