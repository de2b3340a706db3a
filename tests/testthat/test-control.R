# The control constructors, the `engine` and `control` arguments of both
# fits, and the R side of interrupts and progress (no native fit needed).

test_that("the control constructors check every value and name it", {
  ctl <- lcph_control()
  expect_identical(ctl$top, "tied")
  ctl$top <- NULL
  expect_identical(ctl, lcfit_control())
  expect_identical(lcph_control(top = "highest")$top, "highest")
  expect_identical(as_control(list(top = "highest"), "lcph_control")$top, "highest")
  expect_error(as_control(list(top = "highest"), "lcfit_control"), "unknown value `top`")
  ctl <- lcfit_control(iter.max = 20, toler.grad = 1e-6, refine.max = 0, trace = TRUE)
  expect_identical(ctl$iter.max, 20L)
  expect_identical(ctl$refine.max, 0L)
  # the largest values allowed are the native entry's largest
  top <- lcfit_control(iter.max = 1e7, refine.max = 1000)
  expect_identical(c(top$iter.max, top$refine.max), c(10000000L, 1000L))
  cases <- list(
    list(quote(lcfit_control(iter.max = 0)), "`iter.max` must be one whole number from 1 to 10,000,000, not 0"),
    # above the native entry's limits: refused here under the user's names
    list(quote(lcfit_control(iter.max = 2e7)), "`iter.max` must be one whole number from 1 to 10,000,000, not 2e+07"),
    list(quote(lcph_control(iter.max = .Machine$integer.max)), "`iter.max` must be one whole number from 1 to 10,000,000"),
    list(quote(lcfit_control(refine.max = 5000)), "`refine.max` must be one whole number from 0 to 1,000, not 5000"),
    list(quote(lcfit_control(iter.max = 2.5)), "`iter.max` must be one whole number"),
    list(quote(lcfit_control(iter.max = NA)), "`iter.max` must be one whole number"),
    list(quote(lcfit_control(iter.max = c(5, 6))), "not a vector of length 2"),
    list(quote(lcfit_control(iter.max = "10")), "`iter.max` must be one whole number from 1 to 10,000,000, not \"10\""),
    list(quote(lcph_control(toler.grad = 0)), "`toler.grad` must be one number strictly between 0 and 1, not 0"),
    list(quote(lcph_control(toler.gain = 1)), "`toler.gain` must be one number strictly between 0 and 1"),
    list(quote(lcph_control(toler.gain = Inf)), "`toler.gain` must be one number"),
    list(quote(lcfit_control(refine.max = -1)), "`refine.max` must be one whole number from 0 to 1,000"),
    list(quote(lcfit_control(trace = NA)), "`trace` must be TRUE or FALSE, not NA"),
    list(quote(lcfit_control(trace = 1)), "`trace` must be TRUE or FALSE, not 1")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                                   info = deparse(case[[1]]))
})

test_that("a plain list is taken as control values; unknown or unnamed values are refused", {
  as_control <- tarvemix:::as_control
  expect_identical(as_control(list(iter.max = 7), "lcfit_control"),
                   lcfit_control(iter.max = 7))
  expect_identical(as_control(list(), "lcfit_control"), lcfit_control())
  expect_error(as_control(list(maxit = 7), "lcfit_control"),
               "`control` has an unknown value `maxit`", fixed = TRUE)
  expect_error(as_control(list(7), "lcfit_control"), "`control` must name its values")
  expect_error(as_control(5, "lcph_control"), "`control` must be a list from lcph_control()",
               fixed = TRUE)
  # through the fits, before any fitting starts
  expect_error(lcfit(c(1, 2, 4), engine = "newton", control = list(iter.max = -3)), "`iter.max`")
  expect_error(lcfit(c(1, 2, 4), engine = "newton", control = list(iter.max = 2e7)),
               "`iter.max` must be one whole number from 1 to 10,000,000", fixed = TRUE)
  expect_error(lcph(Surv(c(1, 2, 4), rep(1, 3)) ~ 1, engine = "newton",
                    control = list(refine.max = 5000)), "`refine.max` must be one whole number")
  expect_error(lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis, engine = "newton",
                    control = list(toler = 1e-3)), "unknown value `toler`")
})

test_that("the native entry receives the control values under its own names", {
  nc <- tarvemix:::native_control(lcfit_control(iter.max = 12, toler.grad = 2e-8,
                                                toler.gain = 3e-7, refine.max = 4,
                                                trace = TRUE))
  expect_identical(nc, list(max_iter = 12, tol_grad = 2e-8, tol_add = 3e-7,
                            max_refine = 4, trace = 1))
})

test_that("`engine` takes one of the two engines; the reference engine ignores control, saying so", {
  expect_error(lcfit(c(1, 2, 4), engine = "fast"),
               "`engine` must be \"newton\" or \"reference\", not \"fast\"", fixed = TRUE)
  expect_error(lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis,
                    engine = NA), "`engine` must be")
  expect_warning(fit <- lcfit(c(1, 2, 4, 7), engine = "reference",
                              control = lcfit_control(trace = TRUE)),
                 "`control` is not used by the reference engine")
  expect_identical(fit$engine, "reference")
})

test_that("the Newton engine is the default; the option and the argument choose", {
  withr::local_options(tarvemix.engine = NULL)
  y <- c(1, 2, 4, 7, 7.5)
  f <- Surv(left, right, type = "interval2") ~ treatment
  expect_identical(lcfit(y)$engine, "newton")
  expect_identical(lcph(f, data = cosmesis)$engine, "newton")
  withr::local_options(tarvemix.engine = "reference")
  expect_identical(lcfit(y)$engine, "reference")
  expect_identical(lcph(f, data = cosmesis)$engine, "reference")
  expect_identical(lcfit(y, engine = "newton")$engine, "newton")
  withr::local_options(tarvemix.engine = "fast")
  expect_error(lcfit(y), "`engine` must be \"newton\" or \"reference\", not \"fast\"")
  # print and summary name the engine
  withr::local_options(tarvemix.engine = NULL)
  fit <- lcph(f, data = cosmesis)
  expect_match(paste(capture.output(print(fit)), collapse = "\n"), "newton engine")
  expect_match(paste(capture.output(print(summary(lcfit(y)))), collapse = "\n"),
               "newton engine")
  expect_match(paste(capture.output(print(lcfit(y, engine = "reference"))), collapse = "\n"),
               "reference engine")
})

test_that("a reported interrupt is raised as an interrupt condition", {
  raise <- tarvemix:::interrupt_if_reported
  got <- tryCatch({
    raise(list(status = "interrupted"))
    "not raised"
  }, interrupt = function(e) class(e))
  expect_identical(got, c("interrupt", "condition"))
  # calling handlers see it too, as with a real interrupt
  seen <- FALSE
  tryCatch(withCallingHandlers(raise(list(status = "interrupted")),
                               interrupt = function(e) seen <<- TRUE),
           interrupt = function(e) NULL)
  expect_true(seen)
  ok <- list(status = "converged")
  expect_identical(raise(ok), ok)
  expect_identical(raise(list(1, 2)), list(1, 2))
})

test_that("progress goes through cli between stages, silent by default without a terminal", {
  skip_if_not_installed("cli")
  fit_ref <- function() {
    lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis,
         engine = "reference")
  }
  expect_length(capture.output(fit <- fit_ref(), type = "output"), 0)
  expect_length(capture.output(fit <- fit_ref(), type = "message"), 0)
  old <- options(tarvemix.progress = TRUE, cli.progress_handlers_only = "logger",
                 cli.progress_show_after = 0)
  # Updates during a native fit go to standard error (the fit captures its
  # standard output).
  log <- capture.output(out <- capture.output(fit <- fit_ref()), type = "message")
  log <- c(out, log)
  options(old)
  expect_true(any(grepl("0/3 created", log, fixed = TRUE)))
  expect_true(any(grepl("/3 updated", log, fixed = TRUE)))
})
