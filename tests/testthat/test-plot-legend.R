# Legends of plot.lcfit and plot.lcph: by default where the curves leave
# room, or where the caller says.

ph <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
long <- data.frame(treatment = c("RT", "RCT"))

# Points inside a legend box (left, top, w, h).
covered <- function(rect, xs, ys) {
  sum(xs >= rect$left & xs <= rect$left + rect$w & ys <= rect$top & ys >= rect$top - rect$h)
}

test_that("the automatic position avoids the curves that a fixed corner hits", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  graphics::plot.window(c(0, 10), c(0, 1))
  # Survival curves that stay high for long, fall late: the top-right corner
  # is in their way once the labels are long.
  xs <- rep(seq(0, 10, length.out = 200), 2)
  ys <- c(1 / (1 + exp(xs[1:200] - 8)), 1 / (1 + exp(xs[1:200] - 6)))
  labels <- c("treatment = radiotherapy alone, all patients",
              "treatment = radiotherapy and chemotherapy")
  fixed <- graphics::legend("topright", legend = labels, lty = 1, plot = FALSE)$rect
  expect_gt(covered(fixed, xs, ys), 0)
  pos <- free_legend_position(labels, xs, ys, lty = 1)
  box <- graphics::legend(pos, legend = labels, lty = 1, plot = FALSE)$rect
  expect_equal(covered(box, xs, ys), 0)
  expect_equal(pos, "bottomleft")
})

test_that("plot methods take the legend position from the caller", {
  ps <- tempfile(fileext = ".ps")
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  grDevices::postscript(ps, useKerning = FALSE)
  # TRUE is the default placement, FALSE none, as NULL.
  for (legend in list("auto", "outside", "bottomleft", NULL, TRUE, FALSE)) {
    expect_invisible(plot(ph, newdata = long, legend = legend))
    expect_invisible(plot(uni, type = "survival", legend = legend))
  }
  grDevices::dev.off()
  text <- readLines(ps, warn = FALSE)
  # Both methods drew their legends, once for each position given.
  expect_equal(sum(grepl("(log-concave fit)", text, fixed = TRUE)), 4L)
  expect_equal(sum(grepl("(treatment=RCT)", text, fixed = TRUE)), 4L)
  expect_error(plot(ph, legend = "somewhere"), "`legend` must be NULL, TRUE, FALSE or one of")
  expect_error(plot(uni, legend = 3), "`legend` must be NULL, TRUE, FALSE or one of")
  expect_error(plot(uni, legend = NA), "`legend` must be NULL, TRUE, FALSE or one of")
})

test_that("plot.lcph's legend names the Turnbull estimates when it draws them", {
  ps <- tempfile(fileext = ".ps")
  grDevices::postscript(ps, useKerning = FALSE)
  plot(ph, turnbull = "treatment", legend = "bottomleft")
  plot(ph, newdata = long, legend = "bottomleft")
  # One group alone still gets a legend that tells its curve from the steps.
  plot(ph, newdata = long[1, , drop = FALSE], turnbull = "treatment", legend = "bottomleft")
  grDevices::dev.off()
  text <- readLines(ps, warn = FALSE)
  expect_equal(sum(grepl("(Turnbull estimate)", text, fixed = TRUE)), 2L)
  expect_equal(sum(grepl("(treatment=RT)", text, fixed = TRUE)), 3L)
})

test_that("a plot type is refused by name, not passed on as a graphical parameter", {
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # plot.lcph draws survival curves only; "density" would reach plot() as
  # its one-letter type.
  for (type in c("density", "cdf", "l")) {
    expect_error(plot(ph, type = type), "plot() of an lcph fit draws survival curves: `type`",
                 fixed = TRUE, info = type)
  }
  expect_invisible(plot(ph, type = "survival"))
  expect_error(plot(uni, type = "hazard"),
               "`type` must be one of \"density\", \"cdf\", \"survival\", \"logdensity\", not \"hazard\"",
               fixed = TRUE)
  expect_invisible(plot(uni, type = "surv"))
})

test_that("lines() adds a fit's curve to the open plot, without Turnbull steps or legend", {
  rt <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
              subset = treatment == "RT")
  rct <- update(rt, subset = treatment == "RCT")
  drawn <- drawn_plot({
    plot(rt, type = "survival", turnbull = FALSE, xlim = c(0, 60))
    lines(rct, type = "survival")
    lines(ph, newdata = long[2, , drop = FALSE], lty = 2)
  })
  # The last two curves are the added ones, each across the whole window
  # from 0, where the times start (by default a curve spans its own fit's
  # range), and nothing else: no Turnbull steps.
  curves <- Filter(function(l) length(l$x) > 100L, drawn$lines)
  expect_length(curves, 3L)
  usr <- c(0, drawn$xlim[2L] + 0.04 * diff(drawn$xlim))
  for (curve in curves[2:3]) expect_equal(range(curve$x), usr)
  expect_equal(curves[[2L]]$y, plc(curves[[2L]]$x, rct, lower.tail = FALSE))
  ph_curve <- curves[[3L]]
  expect_equal(ph_curve$y, drop(predict(ph, long[2, , drop = FALSE], type = "survival",
                                        times = ph_curve$x)), ignore_attr = TRUE)
})
