#include "ui/hud_click_relay.hpp"
