# Standard errors and confidence bands of Newton fits, whose exponential
# tails have their own slopes (or are absent): the engine's matrix of second
# derivatives against the closed forms in R and against central differences
# of the test-side evaluator (helper-newton.R), and the predictions'
# standard errors against the delta method carried out numerically on that
# evaluator.

layout_of <- tarvemix:::lc_param_layout
closed_form_hessian <- function(fit) {
  obs <- fit$observations
  lay <- layout_of(fit$dist, fit$tail_free, obs$left, obs$right)
  h <- tarvemix:::lc_loglik_derivs(lay$knots, lay$logdens, lay$left_tail, lay$right_tail,
                                   obs$left, obs$right, obs$weight)$hessian
  crossprod(lay$map, h %*% lay$map)
}

# Parameters of a Newton lcfit in the engine's order: knot values, then the
# slope of each free tail; and the evaluator's log-likelihood and survival
# function over them.
newton_theta <- function(fit) {
  d <- fit$dist
  c(d$logdens, if (fit$tail_free[1L]) d$tail_slopes[["left"]],
    if (fit$tail_free[2L]) d$tail_slopes[["right"]])
}
theta_shape <- function(fit, th) {
  nk <- length(fit$knots)
  free <- fit$tail_free
  sl <- if (free[1L]) th[nk + 1L] else if (!is.null(fit$tails$left)) fit$tails$left$rate else NA
  sr <- if (free[2L]) th[length(th)] else if (!is.null(fit$tails$right)) -fit$tails$right$rate else NA
  list(phi = th[seq_len(nk)], sl = sl, sr = sr)
}
theta_loglik <- function(fit) {
  obs <- fit$observations
  function(th) {
    s <- theta_shape(fit, th)
    indep_loglik(obs$left, obs$right, obs$weight, fit$knots, s$phi, s$sl, s$sr)
  }
}
theta_survival <- function(fit, t) {
  function(th) {
    s <- theta_shape(fit, th)
    d <- pl_dist(fit$knots, s$phi, s$sl, s$sr)
    1 - d$below(t) / d$total
  }
}

newton_band_fits <- function() {
  set.seed(1)
  t <- stats::rweibull(200, 1.5, 2)
  cens <- stats::rexp(200, 0.3)
  set.seed(5)
  x <- stats::rnorm(80)
  left <- floor(2 * x) / 2
  right <- left + 0.5
  left[x < -1.2] <- -Inf
  right[x > 1.2] <- Inf
  set.seed(3)
  list(
    # right-censored times beyond the last knot, in the free tail
    right_free = list(fit = lcfit(Surv(pmin(t, cens), t <= cens), engine = "newton"),
                      free = c(FALSE, TRUE)),
    # censored on both sides, on the real line: two free tails
    both_free = list(fit = lcfit(cbind(left, right), engine = "newton"), free = c(TRUE, TRUE)),
    # exact values: the density ends at the first and last knots
    no_tail = list(fit = lcfit(stats::rnorm(60), engine = "newton"), free = c(FALSE, FALSE))
  )
}

test_that("the engine's information agrees with the closed forms and central differences", {
  for (name in names(cases <- newton_band_fits())) {
    fit <- cases[[name]]$fit
    expect_true(fit$converged, info = name)
    expect_identical(fit$tail_free, cases[[name]]$free, info = name)
    th <- newton_theta(fit)
    expect_equal(dim(fit$hessian), rep(length(th), 2L), info = name)
    expect_equal(fit$loglik, theta_loglik(fit)(th), tolerance = 1e-9, info = name)
    expect_equal(fit$hessian, closed_form_hessian(fit), tolerance = 1e-7, info = name)
    expect_equal(fit$hessian, num_hessian(theta_loglik(fit), th), tolerance = 1e-5, info = name)
  }
})

test_that("survival and quantile standard errors of Newton lcfit fits are the numerical delta method", {
  for (name in names(cases <- newton_band_fits())) {
    fit <- cases[[name]]$fit
    th <- newton_theta(fit)
    v <- num_covariance(num_hessian(theta_loglik(fit), th), which.max(fit$logdens))
    k <- fit$knots
    # inside the knots, and beyond them where a tail is (its slope matters there)
    times <- c(stats::quantile(k, c(0.3, 0.7), names = FALSE),
               if (!is.null(fit$tails$right)) max(k) + 1,
               if (!is.null(fit$tails$left)) min(k) - 0.5)
    pr <- predict(fit, times, se.fit = TRUE, interval = "confidence")
    for (i in seq_along(times)) {
      cl <- function(th) log(-log(theta_survival(fit, times[i])(th)))
      g <- num_grad(cl, th)
      s <- theta_survival(fit, times[i])(th)
      expect_equal(unname(pr$fit[i]), s, tolerance = 1e-9, info = paste(name, times[i]))
      expect_equal(unname(pr$se.fit[i]), s * -log(s) * sqrt(drop(g %*% v %*% g)),
                   tolerance = 1e-4, info = paste(name, times[i]))
      # the band is formed on the complementary log-log scale
      se_cl <- sqrt(drop(g %*% v %*% g))
      expect_equal(unname(pr$lower[i]), exp(-exp(log(-log(s)) + stats::qnorm(0.975) * se_cl)),
                   tolerance = 1e-4, info = paste(name, times[i]))
    }
    p <- c(0.25, 0.6)
    pq <- predict(fit, type = "quantile", p = p, se.fit = TRUE)
    for (i in seq_along(p)) {
      q <- function(th) {
        stats::uniroot(function(t) theta_survival(fit, t)(th) - (1 - p[i]), range(k) + c(-20, 20),
                       tol = 1e-13)$root
      }
      g <- num_grad(q, th, h = 1e-6)
      expect_equal(unname(pq$se.fit[i]), sqrt(drop(g %*% v %*% g)), tolerance = 1e-3,
                   info = paste(name, "p =", p[i]))
    }
  }
})

test_that("a Newton lcph fit with a free tail: information, vcov and survival bands", {
  set.seed(1)
  t <- stats::rweibull(200, 1.5, 2)
  cens <- stats::rexp(200, 0.3)
  d <- data.frame(time = pmin(t, cens), status = as.numeric(t <= cens),
                  x1 = stats::rnorm(200), x2 = stats::rbinom(200, 1, 0.5))
  fit <- lcph(Surv(time, status) ~ x1 + x2, data = d, engine = "newton")
  expect_true(fit$converged)
  b <- fit$baseline
  nk <- length(b$knots)
  expect_false(is.null(b$tail))
  expect_equal(dim(fit$hessian), rep(2L + nk + 1L, 2L))
  x <- cbind(d$x1, d$x2)
  left <- d$time
  right <- ifelse(d$status == 1, d$time, Inf)
  ll <- function(th) indep_ph_loglik(left, right, x, th[1:2], b$knots, th[2L + seq_len(nk)],
                                     th[length(th)])
  th <- c(coef(fit), b$logdens, -b$tail$rate)
  expect_equal(fit$loglik, ll(th), tolerance = 1e-9)
  hn <- num_hessian(ll, th)
  expect_equal(unname(fit$hessian), hn, tolerance = 1e-5)
  # the closed forms in R, through the virtual segment of the free tail
  lay <- layout_of(fit$dist, c(FALSE, TRUE), left, right)
  ha <- tarvemix:::lcph_loglik_derivs(lay$knots, lay$logdens, TRUE, left, right, x,
                                      coef(fit))$hessian
  j <- rbind(cbind(diag(2), matrix(0, 2, nk + 1L)), cbind(matrix(0, nk + 1L, 2), lay$map))
  expect_equal(unname(fit$hessian), crossprod(j, ha %*% j), tolerance = 1e-7)

  v <- num_covariance(hn, 2L + which.max(b$logdens))
  expect_equal(unname(vcov(fit)), v[1:2, 1:2], tolerance = 1e-4)
  nd <- data.frame(x1 = c(0, 1), x2 = c(1, 0))
  xn <- cbind(nd$x1, nd$x2)
  times <- c(1, 2.5, max(b$knots) + 1)
  pr <- predict(fit, nd, type = "survival", times = times, se.fit = TRUE)
  for (i in 1:2) for (jt in seq_along(times)) {
    s <- function(th) {
      dd <- pl_dist(b$knots, th[2L + seq_len(nk)], NA, th[length(th)])
      (1 - dd$below(times[jt]) / dd$total)^exp(sum(xn[i, ] * th[1:2]))
    }
    g <- num_grad(s, th)
    expect_equal(pr$se.fit[i, jt], sqrt(drop(g %*% v %*% g)), tolerance = 1e-4,
                 info = paste("row", i, "time", times[jt]))
  }
  # Without covariates the same data give the band of the univariate fit.
  f0 <- lcph(Surv(time, status) ~ 1, data = d, engine = "newton")
  u <- lcfit(Surv(d$time, d$status), engine = "newton")
  p0 <- predict(f0, data.frame(x1 = 0), type = "survival", times = times, se.fit = TRUE)
  pu <- predict(u, times, se.fit = TRUE)
  expect_equal(unname(p0$fit[1, ]), unname(pu$fit), tolerance = 1e-6)
  expect_equal(unname(p0$se.fit[1, ]), unname(pu$se.fit), tolerance = 1e-4)
})

test_that("a Newton lcph tail tied to the last segment has no slope of its own", {
  # The largest time is an exact event with z != 0, and z matters: the tail
  # continuing the last segment fits better than the baseline ending there
  # with beta = 0.
  set.seed(5)
  z <- stats::rnorm(100)
  t <- stats::rweibull(100, 1.5, scale = exp(-0.6 * z))
  st <- rep(1, 100)
  st[order(t)[50:60]] <- 0
  d <- data.frame(t = t, st = st, z = z)
  # (lcph warns that such data have no maximum: not the point here.)
  fit <- without_no_maximum_warning(lcph(Surv(t, st) ~ z, data = d, engine = "newton"))
  b <- fit$baseline
  expect_identical(fit$top_family, "tied")
  expect_false(is.null(b$tail))
  expect_equal(dim(fit$hessian), rep(1L + length(b$knots), 2L))
  oracle <- tarvemix:::lcph_loglik_derivs(b$knots, b$logdens, TRUE, d$t,
                                          ifelse(d$st == 1, d$t, Inf), cbind(d$z), coef(fit))
  expect_equal(fit$loglik, oracle$loglik, tolerance = 1e-9)
  expect_equal(unname(fit$hessian), oracle$hessian, tolerance = 1e-7)
  pr <- predict(fit, data.frame(z = 0), type = "survival", times = c(0.5, max(t) + 0.5),
                se.fit = TRUE)
  expect_true(all(is.finite(pr$se.fit) & pr$se.fit > 0))
})

test_that("plot(conf.int = TRUE) draws bands for Newton fits with free tails", {
  fit <- newton_band_fits()$both_free$fit
  polys <- drawn_polygons(plot(fit, type = "survival", conf.int = TRUE))
  expect_gt(length(polys), 0L)
  band <- polys[[1L]]
  expect_true(all(band$lower <= band$upper))
  # the drawn band is that of predict() at the same positions
  pr <- predict(fit, band$x, interval = "confidence")
  expect_equal(band$lower, unname(pr$lower), tolerance = 1e-8)
  expect_true(any(band$x < min(fit$knots)) && any(band$x > max(fit$knots)))
})

test_that("a band far above the density in a tail does not flatten the density plot", {
  fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(unlink(file))
  plot(fit, type = "density", conf.int = TRUE)
  top <- graphics::par("usr")[4L]
  grDevices::dev.off()
  peak <- max(dlc(seq(0, 60, by = 0.1), fit))
  up <- max(predict(fit, seq(0, 70, by = 0.5), type = "density", interval = "confidence")$upper)
  expect_gt(up, 10 * peak)  # the band does reach far up here
  expect_lt(top, 2.2 * peak)
  expect_gt(top, peak)
})
