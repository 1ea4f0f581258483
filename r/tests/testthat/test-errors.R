# Failures as R conditions: the class, and the context that names the file, the step, the
# segment and the record; the rows before damage with errors = "keep".

caught <- function(expr) tryCatch(expr, error = function(e) e)

test_that("a file that cannot be read fails with the class of its reason", {
  cases <- list(
    list(path = file.path(fixture_folder(), "missing.eyd"), class = "kivfile_not_found", operation = "OpenFileForReading"),
    list(path = fixture_folder(), class = "kivfile_is_folder", operation = "OpenFileForReading"),
    list(path = fixture("tiny.dat"), class = "kivfile_error", operation = "OpenFileForReading"),
    list(path = fixture("unknown.dat"), class = "kivfile_error", operation = "OpenFileForReading"),
    list(path = fixture("damaged_mirvex.dat"), class = "kivfile_damaged", operation = "ReadDataRecord"),
    list(path = fixture("damaged_vistrel.csv"), class = "kivfile_damaged", operation = "ReadDataRecord"),
    list(path = fixture("damaged_zaltor.eyd"), class = "kivfile_damaged", operation = "GetSegmentInfo")
  )
  for (case in cases) {
    e <- caught(kiv_read(case$path))
    what <- basename(case$path)
    expect_identical(class(e)[1], case$class, label = what)
    expect_s3_class(e, c("kivfile_error", "error"))
    expect_identical(e$path, case$path, label = what)
    expect_identical(e$operation, case$operation, label = what)
    expect_true(nzchar(e$reason) && e$hresult > 0, label = what)
    # The reason, and the place where one applies, are those the command gives for the same file.
    export <- cli_export(case$path)
    expect_true(export$status != 0, label = what)
    expect_match(export$stderr, e$reason, fixed = TRUE, label = what)
    if (!is.na(e$record)) expect_match(export$stderr, paste0("segment ", e$segment, ", record ", e$record), fixed = TRUE)
  }
})

test_that("damage names its segment and record, and keep returns the rows the command writes", {
  for (name in c("damaged_mirvex.dat", "damaged_vistrel.csv", "damaged_zaltor.eyd")) {
    path <- fixture(name)
    e <- caught(kiv_read(path))
    warned <- NULL
    read <- withCallingHandlers(kiv_read(path, errors = "keep"), kivfile_damaged_warning = function(w) {
      warned <<- w
      invokeRestart("muffleWarning")
    })
    expect_s3_class(warned, c("kivfile_damaged_warning", "warning"))
    for (field in c("path", "operation", "segment", "record", "hresult", "reason")) {
      expect_identical(warned[[field]], e[[field]], label = paste(name, field))
    }
    expect_false(is.na(e$segment), label = name)
    expect_true(nrow(read) > 0, label = name)
    expect_same_as_export(read, cli_export(path), paste(name, "kept rows"))
    # The events meet the same damage at the same place.
    events_error <- caught(kiv_events(path))
    expect_s3_class(events_error, "kivfile_damaged")
    expect_identical(events_error[c("segment", "record")], e[c("segment", "record")], label = paste(name, "events"))
    expect_warning(events <- kiv_events(path, errors = "keep"), class = "kivfile_damaged_warning")
    expect_true(all(events$segment <= e$segment), label = paste(name, "events before the damage"))
  }
  expect_identical(e$segment, 3L)
  damaged <- caught(kiv_read(fixture("damaged_mirvex.dat")))
  expect_identical(list(damaged$segment, damaged$record), list(2L, 23))
})

test_that("segments and overtimes fail at a damaged entry, or keep the ones before it", {
  path <- fixture("damaged_zaltor.eyd")
  e <- caught(kiv_segments(path))
  expect_s3_class(e, "kivfile_damaged")
  expect_identical(list(e$operation, e$segment), list("GetSegmentInfo", 3L))
  expect_warning(segments <- kiv_segments(path, errors = "keep"), class = "kivfile_damaged_warning")
  expect_identical(segments$segment, 1:2)
  expect_identical(kiv_header(path)$number_of_segments, 3L)
})

test_that("a request that no file can satisfy is a usage error", {
  path <- fixture("lossy_mirvex.dat")
  cases <- list(
    quote(kiv_read(path, from_ms = 10, to_ms = 5)),
    quote(kiv_read(path, segment = 9)),
    quote(kiv_read(path, segment = 0)),
    quote(kiv_read(path, segment = 1.5)),
    quote(kiv_read(path, from_ms = -1)),
    quote(kiv_read(path, rate = 0)),
    quote(kiv_read(path, lost = "nan")),
    quote(kiv_read(path, invalid = c("keep", "na", "x"))),
    quote(kiv_read(path, errors = "ignore")),
    quote(kiv_read(path, time_format = "newer")),
    quote(kiv_read(path, columns = "no_such_column")),
    quote(kiv_read(c(path, path))),
    quote(kiv_read(NA_character_)),
    quote(kiv_events(path, to_ms = "1000")),
    quote(kiv_segments(path, errors = NA))
  )
  for (case in cases) {
    e <- caught(eval(case))
    expect_s3_class(e, c("kivfile_usage", "kivfile_error"))
    expect_true(nzchar(e$reason), label = deparse(case))
  }
  e <- caught(kiv_read(path, segment = 9))
  expect_match(conditionMessage(e), "from 1 to 3, got 9", fixed = TRUE)
  expect_identical(e$path, path)
})

test_that("a module that cannot be loaded is an error that says what was tried", {
  e <- caught(kiv_read(fixture("lossy_mirvex.dat"), module = file.path(fixture_folder(), "no_module.so")))
  expect_s3_class(e, "kivfile_error")
  expect_identical(e$operation, "CoCreateInstance")
  expect_match(e$reason, "no_module.so", fixed = TRUE)
})

test_that("a usage error names the file, or the function before a file is known", {
  path <- fixture("lossy_mirvex.dat")
  e <- caught(kiv_read(path, lost = "nan"))
  expect_identical(conditionMessage(e), paste0(path, ": lost takes \"drop\" or \"na\", got \"nan\""))
  expect_identical(list(e$path, e$operation), list(path, "kiv_read"))
  e <- caught(kiv_events(42))
  expect_identical(conditionMessage(e), "kiv_events: path takes the file name, a single text, got 42")
  expect_true(is.na(e$path))
})

test_that("a reason the library shows as a message box is the condition's, not a line on standard error", {
  path <- fixture("zaltor_bad_offset.eyd")
  e <- caught(kiv_read(path))
  expect_identical(class(e)[1], "kivfile_error")
  expect_identical(e$reason, "Error: eyedat segment data offset out of range")
  expect_identical(e$operation, "OpenFileForReading")
  # In a process of its own, since the library would write its boxes on the process's own stream.
  stderr <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--vanilla", "-e", shQuote(paste0("try(kivfile::kiv_read('", path, "'), silent = TRUE)"))),
                                     stdout = FALSE, stderr = TRUE,
                                     env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  expect_identical(stderr, character())
})
