/*
 * Holds the single definition of the probe's live-instance counter, starting at zero.
 */
#include "core_fixture.h"

int ProbeNode::s_alive = 0;
