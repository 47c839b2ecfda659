// The C interface of the conversion library Kvlanguage.so, loaded by bare name
// through the dynamic loader's search path.
//
// Texts are NUL-terminated 8-bit texts: GB text in code page 936 (GBK), Big5
// text in code page 950.
//
//   const char* GBtoBIG5(const char* gbText);
//       Simplified characters to Traditional ones, GB bytes to Big5 bytes. A
//       character that Big5 cannot hold becomes "?".
//   const char* BIG5toGB(const char* big5Text);
//       Traditional characters to Simplified ones, Big5 bytes to GB bytes. A
//       character that GB cannot hold becomes "?".
//   const char* GetBIG5Data(const char* gbText);   the same as GBtoBIG5
//   const char* GetGBData(const char* big5Text);   the same as BIG5toGB
//   int SaveOrder(void);                           nothing to save; returns 1
//
// Who frees the returned text: nobody outside the library. The result lives in
// a buffer of the library for the calling thread and stays valid until that
// thread's next call of a conversion entry point; a caller copies it before
// calling again. A null argument is taken as an empty text. On any failure (no
// conversion tables) the result is the argument's text unchanged.
#pragma once

extern "C" {
using KvlConvertProc = const char* (*)(const char* text);
using KvlSaveOrderProc = int (*)();
}
