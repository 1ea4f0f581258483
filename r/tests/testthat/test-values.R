# Exact values of the bundled samples, in R's types.

test_that("a window of a binocular sample reads in its stored types", {
  s <- kiv_read(sample_file("mirvex_binocular.eyd"), segment = 1, from_ms = 0, to_ms = 50)
  expect_identical(s$segment, c(1L, 1L, 1L))
  expect_identical(s$`video_field_#`, 1:3)
  expect_identical(s$time, c(" 0:00:05.000", " 0:00:05.017", " 0:00:05.033"))
  expect_identical(s$total_secs, c(5, 5.016666666666667, 5.033333333333333))
  expect_identical(s$left_pupil_recogn, c(TRUE, TRUE, TRUE))
  expect_identical(s$mark_value, c(1L, 0L, 0L))
  expect_identical(s$XDAT, 1001:1003)
  expect_identical(s$left_pupil_diam, c(4.3125, 4.375, 4.4375))
  expect_identical(s$recording_time, s$total_secs)
  expect_identical(tail(names(s), 1), "recording_time")
})

test_that("the new time format gives time_secs from the segment's start, and a Vistrel time comes from its records", {
  s <- kiv_read(sample_file("mirvex_binocular.eyd"), segment = 1, from_ms = 0, to_ms = 50, time_format = "new")
  expect_false("time" %in% names(s))
  expect_identical(s$time_secs, c(0, 0.016666666666666666, 0.03333333333333333))
  expect_identical(s$recording_time, c(5, 5.016666666666667, 5.033333333333333))
  v <- kiv_read(sample_file("vistrel_scene.csv"), to_ms = 100)
  expect_identical(v$sample, 1:3)
  expect_identical(v$time_stamp, c("00:02:00:00", "00:02:00:03", "00:02:00:06"))
  expect_identical(v$recording_time, v$time_secs)
  expect_type(v$pupil_recogn, "logical")
})

test_that("the header, items, segments and overtimes of a sample", {
  path <- sample_file("zaltor_monocular.eyd")
  header <- kiv_header(path)
  header$eyedat_file_name <- basename(header$eyedat_file_name)
  expect_identical(header, list(
    eyedat_file_name = "zaltor_monocular.eyd", version = 131L, system_type = "ETS",
    monocular_or_binocular = "Monocular", eyd_or_ehd = "EYD", update_rate = 60L, distance_units = "",
    angle_units = "", user_description = "Model Zaltor data file", creation_time = "NOV 4, 2026  10:47:12.5",
    number_of_segments = 2L, number_of_overtimes = 0L))
  expect_identical(c(kiv_items(path), "recording_time"), names(kiv_read(path, to_ms = 0)))
  segments <- kiv_segments(path)
  expect_identical(as.list(segments), list(
    segment = 1:2, number_data_records = c(16L, 12L), start_time = c(10, 25),
    stop_time = c(10.266666666666667, 25.2), start_video_annotation_count = c(4210L, 5110L),
    start_video_annotation_count_right_eye = c(0L, 0L)))
  expect_identical(nrow(kiv_overtimes(path)), 0L)
  expect_named(kiv_overtimes(path), c("overtime_no", "overtime_count", "segment", "video_field_count", "file_field_count"))
})

test_that("the events of a sample", {
  e <- kiv_events(sample_file("zaltor_monocular.eyd"))
  expect_identical(e$kind, c("segment_start", "mark", "xdat", "xdat", "blink", "segment_end",
                             "segment_start", "mark", "xdat", "xdat", "lost", "segment_end"))
  expect_identical(e$segment, rep(1:2, c(6, 6)))
  expect_identical(e$record, c(1L, 1L, 1L, 5L, 13L, 16L, 1L, 1L, 1L, 5L, 7L, 12L))
  expect_identical(e$value, c(1, 1, 17, 0, 13, 1, 2, 2, 17, 0, 2, 2))
  expect_identical(e$channel, c(NA, "mark_value", "XDAT", "XDAT", "pupil_recogn", NA,
                                NA, "mark_value", "XDAT", "XDAT", NA, NA))
  expect_true(all(is.na(e$text)))
  lost <- e[e$kind == "lost", ]
  expect_equal(lost$duration, 2 / 60)
  video <- kiv_events(fixture("vistrel_video.csv"))
  expect_identical(sum(video$kind == "video"), 1L)
  expect_true(is.na(video$value[video$kind == "video"]) && nzchar(video$text[video$kind == "video"]))
})

test_that("the package finds the module it was installed with", {
  expect_identical(normalizePath(dirname(kiv_module())), normalizePath(system.file("libs", package = "kivfile")))
})

test_that("a file name outside ASCII reaches the file and comes back in the conditions", {
  folder <- tempfile("f\u00fcr")
  dir.create(folder)
  copy <- file.path(folder, "blick_\u00e4\u00f6\u00fc.eyd")
  expect_true(file.copy(sample_file("zaltor_monocular.eyd"), copy))
  expect_identical(as.list(kiv_read(copy)), as.list(kiv_read(sample_file("zaltor_monocular.eyd"))))
  e <- tryCatch(kiv_read(file.path(folder, "\u00fc_missing.eyd")), error = function(e) e)
  expect_s3_class(e, "kivfile_not_found")
  expect_identical(e$path, enc2utf8(file.path(folder, "\u00fc_missing.eyd")))
})

test_that("without tibble a read is a data.frame with the same names and columns", {
  read <- kiv_read(sample_file("mirvex_binocular.eyd"), segment = 1, to_ms = 100)
  expect_s3_class(read, "tbl_df")
  plain <- kivfile:::as_table(as.list(read), tibble = FALSE)
  expect_identical(class(plain), "data.frame")
  expect_identical(names(plain), names(read))
  expect_identical(nrow(plain), nrow(read))
  expect_identical(as.list(plain), as.list(read))
  expect_identical(nrow(kivfile:::as_table(as.list(read[0, ]), tibble = FALSE)), 0L)
})
