# SPDX-License-Identifier: MIT
# The console in a real browser (headless Chromium, chromium-driver, selenium) against the
# simulator. The test skips itself (exit 77) when the browser, its driver or selenium is missing,
# or when the tool was built without the console. Its screenshots go to build/console-shots. It
# runs alone: it holds a card's appearance in the page to a second, which a machine busy with
# the other tests (and the browser's own start) should not eat into.
add_test(NAME console_browser
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tests/console_browser_test.py
          $<TARGET_FILE:kreader-tool> $<TARGET_FILE:kreader-sim> ${PROJECT_BINARY_DIR}/console-shots)
set_tests_properties(console_browser PROPERTIES LABELS e2e TIMEOUT 300 SKIP_RETURN_CODE 77
  RUN_SERIAL TRUE)
