# The script that writes a read as CSV, as the other front ends' comparisons call it.
run_script <- function(...) {
  script <- system.file("scripts", "kiv_csv.R", package = "kivfile")
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script), ...),
                                  stdout = TRUE, stderr = FALSE,
                                  env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  status <- attr(out, "status")
  list(lines = out, status = if (is.null(status)) 0L else status)
}

test_that("the script writes the read's values, and fails with the status of the failure", {
  path <- fixture("lossy_mirvex.dat")
  cases <- list(
    list(args = c("read", shQuote(path), "segment=2", "lost=na", "invalid=na"),
         expected = kiv_read(path, segment = 2, lost = "na", invalid = "na")),
    list(args = c("events", shQuote(path), "from_ms=0", "to_ms=500"), expected = kiv_events(path, from_ms = 0, to_ms = 500))
  )
  for (case in cases) {
    run <- run_script(case$args)
    expect_identical(run$status, 0L)
    written <- utils::read.csv(text = run$lines, colClasses = "character", check.names = FALSE, na.strings = character())
    expect_identical(names(written), names(case$expected))
    for (column in names(written)) {
      value <- case$expected[[column]]
      text <- written[[column]]
      expect_identical(text == "", is.na(value) | (is.character(value) & value %in% ""), label = column)
      keep <- !is.na(value)
      expect_identical(column_difference(value[keep], text[keep]), "", label = paste(case$args[1], column))
    }
  }
  expect_identical(run_script("read", shQuote(fixture("damaged_mirvex.dat")))$status, 4L)
  expect_identical(run_script("read", shQuote(fixture("tiny.dat")))$status, 3L)
  expect_identical(run_script("read", shQuote(path), "segment=9")$status, 2L)
  expect_identical(run_script("read", shQuote(path), "window=1")$status, 2L)
  expect_identical(run_script("read", shQuote(fixture("damaged_mirvex.dat")), "errors=keep")$status, 0L)
})
