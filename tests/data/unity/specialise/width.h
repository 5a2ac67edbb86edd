/*
 * General templates giving width and size 1 to types without a specialisation, and a one-value
 * Box.
 */
#pragma once
template <typename T> int widthOf(T) { return 1; }
template <typename T> struct Traits { static constexpr int size = 1; };
template <typename T> struct Box { T value; };
