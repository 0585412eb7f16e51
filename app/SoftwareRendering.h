// How the toolkit draws when the environment does not say: the device has no
// GPU, so the cairo renderer draws and OpenGL is never set up.
#ifndef ORVIK_APP_SOFTWARERENDERING_H
#define ORVIK_APP_SOFTWARERENDERING_H

// Must run before the toolkit initialises. An operator or integrator who set
// GSK_RENDERER to another renderer, or GDK_DEBUG or GDK_DISABLE at all, keeps
// exactly their choice.
void preferSoftwareRendering();

#endif
