// Sounds the program plays when exploring finds a change: a WAV file the user chose, or the
// program's own chime. Played asynchronously; the system beep stands in when there is no sound
// device or the file cannot be played.
#pragma once

#include <QString>

namespace twk {

// File: an absolute path to a WAV file, or a bare name ("Notify.wav", the default) for the
// program's own chime.
void PlaySoundFile(const QString& File);

}  // namespace twk
