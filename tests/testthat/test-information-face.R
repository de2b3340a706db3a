# The face of the information: knots without a kink follow their
# neighbours, knots the data see only through one stretch's mass rise
# together, the top knot is held. Without it, these fits have no standard
# errors ("not positive definite").

test_that("a knot without a kink does not take the standard errors", {
  d <- methods_data(50, seed = 43)
  d$x1[4] <- NA
  f <- Surv(left, right, type = "interval2") ~ x1 + g + x1:x2
  fit <- expect_silent(lcph(f, data = d, engine = "newton"))
  slopes <- diff(fit$baseline$logdens) / diff(fit$baseline$knots)
  # The fixture's point: one interior knot with a kink below 1e-8.
  expect_lt(min(abs(diff(slopes))), 1e-8)
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(is.finite(se)))
  ref <- lcph(f, data = d, engine = "reference")
  expect_gte(fit$loglik, ref$loglik)
  expect_equal(se, sqrt(diag(vcov(ref))), tolerance = 0.01)
})

# Knots at 0 .. 5 on data seen on a fine grid (every knot value determined);
# knots 1 and 2 without a kink, a free right tail.
face_case <- function() {
  knots <- c(0, 1, 2, 4, 5)
  logdens <- c(0, -1, -2, -4, -6)   # no kink at 1 and 2, a kink at 4
  dist <- new_lcdist(knots, logdens, right_tail = TRUE, right_slope = -3)
  left <- c(seq(0.05, 4.85, by = 0.1), 5.5)
  layout <- lc_param_layout(dist, c(FALSE, TRUE), left, c(left[-50] + 0.1, Inf))
  list(knots = knots, logdens = logdens, layout = layout)
}

test_that("the face maps a knot without a kink to its kinked neighbours and holds the top", {
  cs <- face_case()
  k <- 1L
  m <- k + length(cs$knots) + 1L    # a coefficient, five knots, a tail slope
  set.seed(3)
  a <- matrix(rnorm(m * m), m)
  h <- -crossprod(a)
  face <- information_face(h, cs$layout, k)
  expect_identical(face$interpolated, 2:3)
  expect_length(face$stretched, 0L)
  expect_identical(face$held, 1L)   # the top knot, value 0
  # The face's parameters (beta, b4, b5, tail) span the knot values
  # b1 = b0 + (b4 - b0) / 4 and b2 = b0 + (b4 - b0) / 2 with b0 held.
  J <- matrix(0, m, 4)
  J[1, 1] <- 1; J[5, 2] <- 1; J[6, 3] <- 1; J[7, 4] <- 1
  J[3, 2] <- 1 / 4
  J[4, 2] <- 1 / 2
  expect_equal(face$face, J)
  expect_equal(face$hessian, t(J) %*% h %*% J)
})

# Interval-censored data at n = 1,000 (bench/coverage_bands.R, replicates
# 107, 109 and 441 at n = 1,000): visits from time 1 on, so that the
# baseline's knots between 0 and the first visit only move the mass below
# it; in the second also a last knot beyond the largest visit, with the
# tail's slope; in the third the knot after the ramp lies a hair (3e-5)
# beyond the first visit.
ramp_fixture <- function(name) readRDS(test_path("data", paste0("ph-", name, ".rds")))

# The covariance from central differences of the test-side log-likelihood,
# on the face the data determine as the test sees it: the knot values below
# the first visit rise together, and those above the largest finite end,
# with the tail's slope then held (otherwise a free tail's slope is a
# parameter); the top knot is held. Parameters: the coefficients, the other
# knot values, the rises, the slope.
ramp_face <- function(fit, d) {
  b <- fit$baseline
  nk <- length(b$knots)
  x <- cbind(d$x1, d$x2)
  right <- ifelse(is.na(d$right), Inf, d$right)
  first <- min(d$left[d$left > 0])
  last <- max(right[is.finite(right)])
  sr <- if (is.null(b$tail)) NA else -b$tail$rate
  low <- b$knots < first
  high <- b$knots > last
  slope_free <- nrow(fit$hessian) == 2L + nk + 1L && !any(high)
  own <- which(!low & !high)
  own <- own[-which.max(b$logdens[own])]
  theta <- c(coef(fit), b$logdens[own], 0, if (any(high)) 0, if (slope_free) sr)
  phi_of <- function(th) {
    phi <- b$logdens
    phi[own] <- th[2L + seq_along(own)]
    phi[low] <- phi[low] + th[3L + length(own)]
    if (any(high)) phi[high] <- phi[high] + th[4L + length(own)]
    phi
  }
  sr_of <- function(th) if (slope_free) th[length(th)] else sr
  ll <- function(th) indep_ph_loglik(d$left, right, x, th[1:2], b$knots, phi_of(th), sr_of(th))
  list(var = solve(-num_hessian(ll, theta)), theta = theta, phi_of = phi_of, sr_of = sr_of)
}

test_that("knots the data see only through one stretch's mass leave standard errors", {
  for (name in c("ramp-start", "ramp-and-tail", "ramp-knife-edge")) {
    d <- ramp_fixture(name)
    f <- Surv(left, right, type = "interval2") ~ x1 + x2
    expect_no_warning(fit <- lcph(f, data = d))
    b <- fit$baseline
    # The fixture's point: over every knot value (the top held) the
    # information has a negative direction (ramp-start) or one at rounding
    # level (ramp-and-tail). The knife-edge fit no longer ends with its knot
    # just past the first visit; it stays as a case for the comparison with
    # the reference engine.
    top <- 2L + which.max(b$logdens)
    info <- -fit$hessian[-top, -top]
    s <- 1 / sqrt(abs(diag(info)))
    smallest <- min(eigen(info * outer(s, s), symmetric = TRUE, only.values = TRUE)$values)
    if (name == "ramp-start") expect_lt(smallest, -1e-6, label = name)
    if (name == "ramp-and-tail") expect_lt(smallest, 1e-6, label = name)
    se <- sqrt(diag(vcov(fit)))
    expect_true(all(is.finite(se)), info = name)
    # An independent fit of the same data on the reference engine's grid.
    ref <- lcph(f, data = d, engine = "reference")
    expect_equal(se, sqrt(diag(vcov(ref))), tolerance = 1e-3, info = name)
    if (name == "ramp-knife-edge") next
    expect_equal(unname(vcov(fit)), ramp_face(fit, d)$var[1:2, 1:2], tolerance = 1e-4,
                 info = name)
  }
})

test_that("survival bands of such fits are finite and those of the face", {
  d <- ramp_fixture("ramp-start")
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
  times <- c(0.5, 2.7, 6)
  pr <- expect_silent(predict(fit, data.frame(x1 = 1, x2 = 0), type = "survival", times = times,
                              se.fit = TRUE))
  expect_true(all(is.finite(pr$se.fit) & pr$se.fit > 0))
  face <- ramp_face(fit, d)
  knots <- fit$baseline$knots
  for (i in seq_along(times)) {
    s <- function(th) {
      dd <- pl_dist(knots, face$phi_of(th), NA, face$sr_of(th))
      (1 - dd$below(times[i]) / dd$total)^exp(th[1L])
    }
    g <- num_grad(s, face$theta)
    expect_equal(pr$se.fit[1, i], sqrt(drop(g %*% face$var %*% g)), tolerance = 1e-4,
                 info = paste("time", times[i]))
  }
})

# Which stretch each face parameter moves alone, by the definition: the
# derivatives of every stretch's mass over every parameter (the oracle for
# stretch_of_parameters(), which judges a lone right tail slope from the
# stretches near the top only).
stretch_by_definition <- function(layout, interp, kept, share_tol = 1e-4) {
  nf <- ncol(interp)
  pts <- layout$informative
  m <- lc_point_masses(layout$knots, layout$logdens, layout$left_tail, layout$right_tail, pts)
  up <- rbind(m$grad_total, m$grad_above, 0) %*% layout$map %*% interp
  dmass <- abs(up[-nrow(up), , drop = FALSE] - up[-1L, , drop = FALSE])
  total <- colSums(dmass)
  main <- max.col(t(dmass), ties.method = "first")
  alone <- total > 0 & 1 - dmass[cbind(main, seq_len(nf))] / total <= share_tol
  pos <- layout$fit_knots[kept]
  nkept <- length(kept)
  lower <- c(-Inf, pos[-nkept])
  upper <- c(pos[-1L], Inf)
  seen <- vapply(seq_len(nkept), function(i) any(layout$exact > lower[i] & layout$exact < upper[i]),
                 logical(1))
  alone[seq_len(nkept)] <- alone[seq_len(nkept)] & !seen
  group <- rep(NA_integer_, nf)
  group[alone] <- main[alone]
  group
}

test_that("the stretch of a lone right tail slope is the one the definition gives", {
  # Exact times beside every knot (so only the tail's slope is judged), and
  # right-censored times beyond the last knot: with a steep tail and one
  # censored time beyond, the slope moves the stretch up to it alone; with
  # more beyond, or a gentle tail, it moves several.
  knots <- c(0, 1, 2, 4, 5)
  ex <- seq(0.05, 4.95, by = 0.1)
  cases <- list(list(slope = -30, beyond = 5.5, alone = TRUE),
                list(slope = -3, beyond = 5.5, alone = FALSE),
                list(slope = -30, beyond = c(5.02, 5.04, 5.5), alone = FALSE),
                list(slope = -30, beyond = numeric(), alone = TRUE))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    dist <- new_lcdist(knots, c(0, -0.5, -1.5, -3.5, -6), right_tail = TRUE,
                       right_slope = cs$slope)
    left <- c(ex, cs$beyond)
    right <- c(ex, rep(Inf, length(cs$beyond)))
    layout <- lc_param_layout(dist, c(FALSE, TRUE), left, right)
    interp <- diag(length(knots) + 1L)
    got <- stretch_of_parameters(layout, interp, seq_along(knots), 1e-4)
    expect_identical(got, stretch_by_definition(layout, interp, seq_along(knots)), info = i)
    expect_identical(!is.na(got[length(got)]), cs$alone, info = i)
  }
  # Where a knot has no exact time beside it, every parameter is judged.
  cs <- face_case()
  nk <- length(cs$knots)
  interp <- diag(nk + 1L)
  expect_identical(stretch_of_parameters(cs$layout, interp, seq_len(nk), 1e-4),
                   stretch_by_definition(cs$layout, interp, seq_len(nk)))
})
