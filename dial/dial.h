// Dialling: the autodialler's conversation with the modem in the configured autodial mode,
// and what the numbers file and the services menu ask of it.
#pragma once

namespace core {
class Program;
}

namespace dial {

// Prepares the modem for a number in the configured autodial mode (its dialogue on the
// screen); the caller then sends the number's characters with send_char (a blank is a pause,
// not sent) and always calls dial_finish, which completes the dialling. Neither reports an
// outcome: it is shown on the screen only.
void dial_start(core::Program& p);
void dial_finish(core::Program& p);

// The command-mode command U: the two user-defined sequences asked for and saved at once.
void define_user_sequences(core::Program& p);

}  // namespace dial
