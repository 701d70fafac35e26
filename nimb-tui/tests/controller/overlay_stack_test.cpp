// The set of open overlays: one of each kind, shown in the set's order whatever the order they
// opened in, and the key help above the rest.
#include "controller/overlay_stack.hpp"

#include <gtest/gtest.h>

namespace nimb::tui {
namespace {

TEST(OverlayStack, ShowsTheFirstInOrderNotTheLastOpened) {
  OverlayStack stack;
  EXPECT_EQ(stack.top(), nullptr);
  stack.open<SessionPicker>(SessionPicker::Clock::time_point{});
  stack.open<CommandsOverlay>();
  stack.open<ModelPicker>();
  ASSERT_NE(stack.top(), nullptr);
  EXPECT_EQ(surface_of(*stack.top()), ActiveSurface::CommandsOverlay);

  // Opening a kind again replaces it where it stands.
  stack.open<CommandsOverlay>(CommandsOverlay{4});
  EXPECT_EQ(stack.get<CommandsOverlay>().selected, 4U);
  stack.close<CommandsOverlay>();
  EXPECT_FALSE(stack.contains<CommandsOverlay>());
  EXPECT_EQ(surface_of(*stack.top()), ActiveSurface::ModelPicker);
  EXPECT_EQ(stack.find(ActiveSurface::SessionPicker), &*std::next(stack.top()));
  EXPECT_EQ(stack.find(ActiveSurface::Queue), nullptr);
  EXPECT_EQ(stack.find(ActiveSurface::None), nullptr);
}

TEST(OverlayStack, KeyHelpStandsAboveTheOverlaysItDescribes) {
  OverlayStack stack;
  stack.open<QueueView>();
  stack.open<KeyHelp>();
  EXPECT_TRUE(std::holds_alternative<KeyHelp>(*stack.top()));
  ASSERT_NE(stack.first_below_help(), nullptr);
  EXPECT_EQ(surface_of(*stack.first_below_help()), ActiveSurface::Queue);
  stack.close<QueueView>();
  EXPECT_EQ(stack.first_below_help(), nullptr);
}

}  // namespace
}  // namespace nimb::tui
