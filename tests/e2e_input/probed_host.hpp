#pragma once
// The host on a private Xvfb (US keyboard layout) with a probe window that
// holds the keyboard focus, and an authenticated trusted phone.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace e2e_input {

class ProbedHostFixture : public HostFixture {
 protected:
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_EQ(x11input_test::run({"setxkbmap", "-display", xvfb.name(), "us"}), 0);
    probe = std::make_unique<x11input_test::Probe>(xvfb.name());
    ASSERT_TRUE(probe->ok());
    environment_["DISPLAY"] = xvfb.name();
    phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
  }

  x11input_test::Xvfb xvfb;
  std::unique_ptr<x11input_test::Probe> probe;
  std::unique_ptr<phone::TestPhone> phone;
};

}  // namespace e2e_input
