// Standard input, output and error as the program needs them: a launcher may
// start it with any of them closed, and the first file or connection opened
// would then take its place (the display connection would get the trace
// lines, and the window would never show).
#ifndef ORVIK_APP_STANDARDDESCRIPTORS_H
#define ORVIK_APP_STANDARDDESCRIPTORS_H

// Opens each of descriptors 0 to 2 that is closed on /dev/null. Call first
// thing in main. False when one could not be opened: the program must not
// go on.
bool openClosedStandardDescriptors();

#endif
