// The exit statuses of all five programs, one set with one meaning each. What every program
// says with them:
//
//   program           exitdone                 exitrefused                exitfailed
//   prisonrec         the session ended: the   the login settings         input ended, output
//                     operator's choice, or    cannot be loaded, so the   failed, or the program
//                     the program's refusal    session never began        failed
//   prisonrec-setup   the login is set         an answer was refused      input ended, or the
//                                                                         program failed
//   prisonrec-check   nothing wrong            something found            the check or the
//                                                                         repair could not be done
//   prisonrec-export  every record written     --where chose no record    a read or write failed
//   prisonrec-import  every row added (or,     rows or the header         the input could not be
//                     dry, would be)           refused                    read, or the file written
//   any, at --help    answered                 the answer cannot be       a wrong argument
//   or --version                               written
#pragma once

namespace commandline {

inline constexpr int exitdone = 0;
// Not done as asked, for a reason the program has said: a refusal, a finding, a start that
// cannot be made.
inline constexpr int exitrefused = 1;
// Not done, since the work itself could not be carried out: a wrong argument, input that
// ended, a file that could not be read or written, memory that ran out.
inline constexpr int exitfailed = 2;

} // namespace commandline
